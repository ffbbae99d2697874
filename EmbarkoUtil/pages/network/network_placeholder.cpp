// Stand-in network and language-pack pages until their real ones land: the
// machine counts as offline, the network page offers Back and Skip, and a
// language-pack "installation" moves straight on.
#include <gtkmm/button.h>

#include "core/main_loop.hpp"
#include "core/translation.hpp"
#include "pages/language/oobe_pages.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

// With both flags false, nothing here touches the bus.
void OOBEPages::init_network_manager() {
    nm_available = false;
    wireless_available = false;
}

bool OOBEPages::check_internet_connection() { return false; }

void OOBEPages::build_internet_connect_page(const std::string& next_page) {
    _clear(page_internet_connect);
    // Kept for Skip, which reads it when clicked; Back uses the value captured at build time.
    internet_next_page = next_page;
    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.internet.title"));
    page_internet_connect.pack_start(*title, false, false, 0);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* back = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.back"));
    auto* skip = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.skip"));
    // The language page leads to "lang_install", so Back returns there; for other targets it
    // returns to the keyboard page.
    back->signal_clicked().connect([this, next_page] { stack.set_visible_child(next_page == "lang_install" ? "lang" : "kbd"); });
    skip->signal_clicked().connect([this] {
        std::string next = internet_next_page.value_or("privacy");
        // A pack cannot be fetched offline, so Skip passes over the installation. The privacy page
        // is built before it is shown.
        if (next == "lang_install") {
            build_privacy_page();
            next = "privacy";
        }
        stack.set_visible_child(next);
        show_all();
    });
    row->pack_start(*back, false, false, 0);
    row->pack_end(*skip, false, false, 0);
    page_internet_connect.pack_end(*row, false, false, 0);
    show_all();
}

void OOBEPages::build_language_install_page() {
    _clear(page_lang_install);
    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.lang_install.title"));
    page_lang_install.pack_start(*title, false, false, 0);
    show_all();
}

void OOBEPages::install_language_pack() {
    // Posted rather than done at once, so the caller can finish its own page change before this
    // one. An empty target means the keyboard page.
    pellum::post_to_main([this] {
        stack.set_visible_child(after_lang_install_target.empty() ? "kbd" : after_lang_install_target);
        show_all();
    });
}
