#include "pages/closing/closing_step.hpp"

#include <gtkmm/button.h>
#include <gtkmm/stack.h>

#include "core/translation.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

ClosingStep::ClosingStep(PageHost& host) : host_(host) {
    host.add_page("privacy", page_privacy);
    host.add_page("live_env", page_live_env);
    host.add_page("installer_wait", page_installer_wait);
    host.add_page("orbisk", page_orbisk);
    host.add_page("orbisk_wait", page_orbisk_wait);
    host.add_page("kde", page_kde);
    host.add_page("theme", page_theme);
    host.add_page("welcome", page_welcome);
}

void ClosingStep::build_start_pages() {
    build_privacy_page();
    build_live_env_page();
    build_installer_wait_page();
    build_orbisk_page();
    build_orbisk_wait_page();
    build_kdeconnect_page();
    build_theme_page();
    build_welcome_page();
}

void ClosingStep::rebuild_for_language() {
    build_privacy_page();
    build_orbisk_page();
    build_orbisk_wait_page();
    build_live_env_page();
    build_installer_wait_page();
    build_welcome_page();
}

void ClosingStep::placeholder(Gtk::Box& page, const std::string& title_key, std::function<void()> next) {
    host_._clear(page);
    page.pack_start(*Gtk::make_managed<HeaderLabel>(str_tr(title_key)), false, false, 0);
    if (next) {
        auto* button = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.continue"));
        button->get_style_context()->add_class("suggested-action");
        button->signal_clicked().connect(std::move(next));
        page.pack_end(*button, false, false, 0);
    }
}

void ClosingStep::build_privacy_page() {
    placeholder(page_privacy, "oobe.privacy.title", [this] { host_.stack().set_visible_child("orbisk"); });
}
void ClosingStep::build_live_env_page() { placeholder(page_live_env, "oobe.live_env.title", nullptr); }
void ClosingStep::build_installer_wait_page() { placeholder(page_installer_wait, "oobe.installer_wait.title", nullptr); }
void ClosingStep::build_orbisk_page() {
    placeholder(page_orbisk, "oobe.orbisk.title", [this] { host_.stack().set_visible_child("kde"); });
}
void ClosingStep::build_orbisk_wait_page() { placeholder(page_orbisk_wait, "oobe.orbisk_wait.title", nullptr); }
void ClosingStep::build_kdeconnect_page() {
    placeholder(page_kde, "oobe.kde.title", [this] { host_.stack().set_visible_child("theme"); });
}
void ClosingStep::build_theme_page() {
    placeholder(page_theme, "oobe.theme.title", [this] { host_.stack().set_visible_child("welcome"); });
}
void ClosingStep::build_welcome_page() {
    placeholder(page_welcome, "oobe.welcome.title", [this] { host_.on_complete(); });
}
