// The last three pages: KDE Connect, the light or dark theme, and the
// welcome page whose Start ends the page flow.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include <glibmm/main.h>

#include <giomm/themedicon.h>
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/closing/page_parts.hpp"
#include "shell/globals.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

using closing_parts::centred_row;
using closing_parts::page_button;

namespace {
Gtk::Box* centred_content() { return closing_parts::centred_column(16); }
}  // namespace

void ClosingStep::launch_kdeconnect() {
    // One settings window at a time, however often the button is hit.
    if (kdeconnect_process_) return;
    try {
        kdeconnect_process_ = pellum::ChildProcess::start({"kdeconnect-settings"});
    } catch (const std::system_error& err) {
        const int e = err.code().value();
        pellum::log_line(std::string("Error launching KDE Connect: ") +
                         (e == ENOENT ? "[Errno 2] No such file or directory: 'kdeconnect-settings'" : std::strerror(e)));
        return;
    }
    pellum::log_line("Launched KDE Connect settings");
    if (kdeconnect_btn_) kdeconnect_btn_->set_sensitive(false);
    keep(Glib::signal_timeout().connect(sigc::mem_fun(*this, &ClosingStep::watch_kdeconnect_end), 200));
}

bool ClosingStep::watch_kdeconnect_end() {
    if (!kdeconnect_process_) return false;
    if (!kdeconnect_process_->poll()) return true;
    kdeconnect_process_.reset();
    if (kdeconnect_btn_) kdeconnect_btn_->set_sensitive(true);
    return false;
}

namespace {

// A settings service that hangs must not keep the theme waiting for good.
constexpr std::chrono::seconds kThemeTimeout{5};

// Runs on a worker; the result is the one line it logs.
void run_theme_command(bool is_dark) {
    const std::string theme = is_dark ? "Pellum-Dark" : "Pellum";
    const std::vector<std::string> argv = {"gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", theme};
    pellum::RunOptions opts;
    opts.capture = false;
    opts.timeout = kThemeTimeout;
    const pellum::RunResult r = pellum::run(argv, opts);
    if (r.ok()) {
        pellum::log_line("Set GTK theme to: " + theme);
        return;
    }
    const std::string error =
        r.exited() ? "Command '['gsettings', 'set', 'org.gnome.desktop.interface', 'gtk-theme', '" + theme +
                         "']' returned non-zero exit status " + std::to_string(r.exit_code) + "."
                   : r.failure_text("gsettings");
    pellum::log_line("Error setting theme: " + error);
}

}  // namespace

void ClosingStep::set_theme(bool is_dark) {
    theme_wanted_ = is_dark;
    if (!theme_running_) start_theme_run();
}

void ClosingStep::start_theme_run() {
    const bool is_dark = *theme_wanted_;
    theme_wanted_.reset();
    theme_running_ = true;
    theme_line_due_->store(true);
    std::weak_ptr<const bool> alive = alive_;
    pellum::run_worker("theme", [this, alive, is_dark, line_due = theme_line_due_] {
        pellum::guarded("theme", [is_dark] { run_theme_command(is_dark); });
        line_due->store(false);
        pellum::post_to_main(alive, [this] {
            theme_running_ = false;
            if (theme_wanted_) start_theme_run();
        });
    });
}

void ClosingStep::on_theme_switch() { set_theme(theme_switch->get_active()); }

void ClosingStep::build_kdeconnect_page() {
    kdeconnect_btn_ = nullptr;
    host_._clear(page_kde);
    auto* content_box = centred_content();
    try {
        auto pixbuf = Gtk::IconTheme::get_default()->load_icon("kdeconnect", 64, Gtk::IconLookupFlags(0));
        content_box->pack_start(*Gtk::make_managed<Gtk::Image>(pixbuf), false, false, 0);
    } catch (const Glib::Error& e) {
        pellum::log_line("Could not load KDE Connect icon: " + e.what().raw());
    }
    content_box->pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.kde.title")), false, false, 0);
    content_box->pack_start(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.kde.desc"), Gtk::JUSTIFY_CENTER), false,
                            false, 0);

    auto* action_btn_box = centred_row(0);
    auto* connect_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.kde.connect_btn"));
    connect_btn->signal_clicked().connect([this] { launch_kdeconnect(); });
    connect_btn->set_sensitive(!kdeconnect_process_);
    kdeconnect_btn_ = connect_btn;
    action_btn_box->pack_start(*connect_btn, false, false, 0);
    content_box->pack_start(*action_btn_box, false, false, 0);

    auto* nav_btn_box = centred_row(12);
    nav_btn_box->pack_start(*page_button(host_.stack(), "oobe.btn.back", "orbisk"), false, false, 0);
    nav_btn_box->pack_start(*page_button(host_.stack(), "oobe.btn.skip", "theme"), false, false, 0);
    content_box->pack_start(*nav_btn_box, false, false, 0);

    page_kde.pack_start(*content_box, true, true, 0);
}

void ClosingStep::build_theme_page() {
    host_._clear(page_theme);
    auto* content_box = centred_content();
    content_box->pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.theme.title")), false, false, 0);
    content_box->pack_start(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.theme.desc"), Gtk::JUSTIFY_CENTER), false,
                            false, 0);
    // The preview belongs to the window description; it is packed once and
    // never taken from a container that already holds it.
    if (THEMEPREV && !THEMEPREV->get_parent()) content_box->pack_start(*THEMEPREV, false, false, 0);

    auto* theme_box = centred_row(12);
    auto* light_label = Gtk::make_managed<Gtk::Label>(str_tr("oobe.theme.light"));
    theme_switch = Gtk::make_managed<Gtk::Switch>();
    theme_switch->set_active(false);
    auto* dark_label = Gtk::make_managed<Gtk::Label>(str_tr("oobe.theme.dark"));
    theme_box->pack_start(*light_label, false, false, 0);
    theme_box->pack_start(*theme_switch, false, false, 0);
    theme_box->pack_start(*dark_label, false, false, 0);
    content_box->pack_start(*theme_box, false, false, 0);

    // Connected only now, so setting it off above ran nothing; the light
    // theme is applied once here, whatever the desktop had.
    theme_switch->property_active().signal_changed().connect([this] { on_theme_switch(); });
    set_theme(false);

    auto* nav_btn_box = centred_row(12);
    auto* next_btn = page_button(host_.stack(), "oobe.btn.next", "welcome");
    next_btn->get_style_context()->add_class("suggested-action");
    nav_btn_box->pack_start(*page_button(host_.stack(), "oobe.btn.back", "kde"), false, false, 0);
    nav_btn_box->pack_start(*next_btn, false, false, 0);
    content_box->pack_start(*nav_btn_box, false, false, 0);

    page_theme.pack_start(*content_box, true, true, 0);
}

void ClosingStep::build_welcome_page() {
    host_._clear(page_welcome);
    auto* content_box = centred_content();
    const Glib::RefPtr<const Gio::Icon> gicon = Gio::ThemedIcon::create("corvane-logo-10.0");
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set(gicon, Gtk::IconSize(Gtk::ICON_SIZE_DIALOG));
    image->set_pixel_size(256);
    content_box->pack_start(*image, false, false, 0);
    content_box->pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.welcome.title")), false, false, 0);
    content_box->pack_start(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.welcome.desc"), Gtk::JUSTIFY_CENTER),
                            false, false, 0);
    auto* btn_box = centred_row(0);
    auto* start_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.welcome.start_btn"));
    start_btn->get_style_context()->add_class("suggested-action");
    start_btn->signal_clicked().connect([this] { host_.on_complete(); });
    btn_box->pack_start(*start_btn, false, false, 0);
    content_box->pack_start(*btn_box, false, false, 0);
    page_welcome.pack_start(*content_box, true, true, 0);
}
