#include "pages/network/network_step.hpp"

#include <gtkmm/button.h>
#include <gtkmm/stack.h>

#include "core/translation.hpp"
#include "pages/shared_choices.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

NetworkStep::NetworkStep(PageHost& host, ClosingSide& closing) : host_(host), closing_(closing) {
    host.add_page("internet_connect", page_internet_connect);
    host.add_page("lang_install", page_lang_install);
}

void NetworkStep::init_network_manager() {
    nm_available = false;
    wireless_available = false;
}

bool NetworkStep::check_internet_connection() { return false; }

void NetworkStep::build_internet_connect_page(const std::string& next_page) {
    host_._clear(page_internet_connect);
    host_.shared().internet_next_page = next_page;
    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.internet.title"));
    page_internet_connect.pack_start(*title, false, false, 0);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* back = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.back"));
    auto* skip = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.skip"));
    back->signal_clicked().connect(
        [this, next_page] { host_.stack().set_visible_child(next_page == "lang_install" ? "lang" : "kbd"); });
    skip->signal_clicked().connect([this] {
        std::string next = host_.shared().internet_next_page.value_or("privacy");
        if (next == "lang_install") {
            closing_.build_privacy_page();
            next = "privacy";
        }
        host_.stack().set_visible_child(next);
        host_.container().show_all();
    });
    row->pack_start(*back, false, false, 0);
    row->pack_end(*skip, false, false, 0);
    page_internet_connect.pack_end(*row, false, false, 0);
    host_.container().show_all();
}

void NetworkStep::build_language_install_page() {
    host_._clear(page_lang_install);
    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.lang_install.title"));
    page_lang_install.pack_start(*title, false, false, 0);
    host_.container().show_all();
}

void NetworkStep::install_language_pack() {
    // The worker holds no page: only the token and what it posts, which the
    // main loop drops unrun once this step is gone.
    pellum::run_worker("language pack", [alive = std::weak_ptr<const bool>(alive_), this] {
        pellum::post_to_main(alive, [this] {
            const std::string& target = host_.shared().after_lang_install_target;
            host_.stack().set_visible_child(target.empty() ? "kbd" : target);
            host_.container().show_all();
        });
    });
}

void NetworkStep::rebuild_for_language() {
    build_internet_connect_page(host_.shared().internet_next_page.value_or("kbd"));
    build_language_install_page();
}
