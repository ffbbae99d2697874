// The last three pages: KDE Connect, the light or dark theme, and the
// welcome page whose Start ends the page flow.
#include <cerrno>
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
#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/closing/page_parts.hpp"
#include "shell/desktop_theme.hpp"
#include "shell/globals.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

using closing_parts::centred_row;
using closing_parts::page_button;

namespace {
Gtk::Box* centred_content() { return closing_parts::centred_column(16); }
}  // namespace

// The process handle doubles as the running mark: it is set here, refuses further launches while
// set, and is cleared by watch_kdeconnect_end once the program has ended.
void ClosingStep::launch_kdeconnect() {
    // One settings window at a time, however often the button is hit.
    if (kdeconnect_process_) return;
    try {
        // If the start throws, the handle stays null and the button stays on, so the user can
        // simply press again.
        kdeconnect_process_ = pellum::ChildProcess::start({"kdeconnect-settings"});
    } catch (const std::system_error& err) {
        const int e = err.code().value();
        pellum::log_line(std::string("Error launching KDE Connect: ") +
                         (e == ENOENT ? "[Errno 2] No such file or directory: 'kdeconnect-settings'" : std::strerror(e)));
        return;
    }
    pellum::log_line("Launched KDE Connect settings");
    if (kdeconnect_btn_) kdeconnect_btn_->set_sensitive(false);
    // Polls every 200 ms on the main loop, so the window stays usable meanwhile. Going through
    // keep lets the destructor stop the timer before its target is gone.
    keep(Glib::signal_timeout().connect(sigc::mem_fun(*this, &ClosingStep::watch_kdeconnect_end), 200));
}

// Runs as a timer callback: true asks for another round, false ends the timer. It goes on only
// while the program runs.
bool ClosingStep::watch_kdeconnect_end() {
    if (!kdeconnect_process_) return false;
    if (!kdeconnect_process_->poll()) return true;
    // Clearing the handle reopens launch_kdeconnect, so it goes together with turning the button
    // back on.
    kdeconnect_process_.reset();
    if (kdeconnect_btn_) kdeconnect_btn_->set_sensitive(true);
    return false;
}

void ClosingStep::set_theme(bool is_dark) { shell::DesktopTheme::get().set(is_dark); }

bool ClosingStep::theme_setting() const { return shell::DesktopTheme::get().busy(); }

// Reads the member, not a captured widget, so build_theme_page must set theme_switch before it
// connects the signal.
void ClosingStep::on_theme_switch() { set_theme(theme_switch->get_active()); }

void ClosingStep::build_kdeconnect_page() {
    // Forgotten before the box is emptied, so the old button can't be reached through it while the
    // page is rebuilt.
    kdeconnect_btn_ = nullptr;
    host_._clear(page_kde);
    auto* content_box = centred_content();
    // load_icon throws when the icon theme has no such icon. The page is then built without the
    // picture, and the failure is only logged.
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
    // A page rebuilt while the settings window is open starts with the button off. The watch later
    // turns on this new button, as it goes through kdeconnect_btn_.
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

// Each build makes a new switch in the off position and applies the light theme, so running it
// again discards an earlier dark choice.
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
    // Nulled until the new button exists; on_start and its callback test it before use.
    start_btn_ = nullptr;
    host_._clear(page_welcome);
    auto* content_box = centred_content();
    const Glib::RefPtr<const Gio::Icon> gicon = Gio::ThemedIcon::create("corvane-logo-10.0");
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set(gicon, Gtk::IconSize(Gtk::ICON_SIZE_DIALOG));
    // The pixel size overrides the dialog icon size given above, so the logo is drawn at 256 px.
    image->set_pixel_size(256);
    content_box->pack_start(*image, false, false, 0);
    content_box->pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.welcome.title")), false, false, 0);
    content_box->pack_start(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.welcome.desc"), Gtk::JUSTIFY_CENTER),
                            false, false, 0);
    auto* btn_box = centred_row(0);
    auto* start_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.welcome.start_btn"));
    start_btn->get_style_context()->add_class("suggested-action");
    start_btn->signal_clicked().connect([this] { on_start(); });
    // If the page is rebuilt while Start waits for the theme, the new button must be off too. The
    // callback in on_start turns on whichever button is the latest.
    start_btn->set_sensitive(!ending_);
    start_btn_ = start_btn;
    btn_box->pack_start(*start_btn, false, false, 0);
    content_box->pack_start(*btn_box, false, false, 0);
    page_welcome.pack_start(*content_box, true, true, 0);
}

// Ends the flow in two stages: the press marks the step as ending and turns Start off, then the
// callback undoes both and calls the host once the theme has settled.
void ClosingStep::on_start() {
    if (ending_) return;
    // Flag and button are set before the callback is registered, because the callback resets them.
    // In the other order, a callback run at once would leave Start off for good.
    ending_ = true;
    if (start_btn_) start_btn_->set_sensitive(false);
    // Ending now would leave the last choice unset and a run of ours going
    // on after the wizard; the wait runs on the loop, the window stays live.
    std::weak_ptr<const bool> alive = alive_;
    // Captures a weak token beside this, so the wait does not keep the token alive. The callback
    // must lock it before it touches a member.
    shell::DesktopTheme::get().when_settled([this, alive] {
        if (!alive.lock()) return;
        // Restored before on_complete, so that a return from there leaves Start ready for another
        // press.
        ending_ = false;
        if (start_btn_) start_btn_->set_sensitive(true);
        // Ends the process; it returns only when the record could not be
        // written, and a press then tries again.
        host_.on_complete();
    });
}
