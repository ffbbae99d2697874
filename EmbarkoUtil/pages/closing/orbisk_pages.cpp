// The cloud sign-in: the page, the wait page while the sign-in program runs,
// and the check once the wizard's window has the focus back or the program
// has ended, whichever comes first.
#include <chrono>
#include <exception>
#include <sys/stat.h>
#include <system_error>

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/closing/orbisk_login.hpp"
#include "pages/closing/page_parts.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

void ClosingStep::build_orbisk_page() {
    host_._clear(page_orbisk);
    auto* content = closing_parts::centred_column(16);

    const char* logo_path = "ui/assets/orbisk.png";
    struct stat st{};
    if (::stat(logo_path, &st) == 0) {
        try {
            auto pixbuf = Gdk::Pixbuf::create_from_file(logo_path, 480, 480, true);
            content->pack_start(*Gtk::make_managed<Gtk::Image>(pixbuf), false, false, 0);
        } catch (const Glib::Error& e) {
            pellum::log_line("Error loading Orbisk logo: " + e.what().raw());
        } catch (const std::exception& e) {
            pellum::log_line(std::string("Error loading Orbisk logo: ") + e.what());
        }
    }

    content->pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.orbisk.title")), false, false, 0);
    content->pack_start(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.orbisk.desc"), Gtk::JUSTIFY_CENTER), false,
                        false, 0);

    auto* signin_row = closing_parts::centred_row(12);
    auto* signin_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.orbisk.signin"));
    signin_btn->get_style_context()->add_class("suggested-action");
    signin_btn->signal_clicked().connect([this] { launch_orbisk(); });
    signin_row->pack_start(*signin_btn, false, false, 0);
    content->pack_start(*signin_row, false, false, 0);

    auto* nav_row = closing_parts::centred_row(12);
    nav_row->pack_start(*closing_parts::page_button(host_.stack(), "oobe.btn.back", "privacy"), false, false, 0);
    nav_row->pack_start(*closing_parts::page_button(host_.stack(), "oobe.btn.skip", "kde"), false, false, 0);
    content->pack_start(*nav_row, false, false, 0);

    page_orbisk.pack_start(*content, true, true, 0);
}

void ClosingStep::build_orbisk_wait_page() {
    host_._clear(page_orbisk_wait);
    closing_parts::fill_wait_page(page_orbisk_wait, "oobe.orbisk_wait.title");
}

void ClosingStep::launch_orbisk() {
    // One sign-in at a time: until its check has run, the program it
    // started counts as running, and the wait is for that one.
    if (orbisk_process) {
        host_.stack().set_visible_child("orbisk_wait");
        return;
    }
    try {
        host_.stack().set_visible_child("orbisk_wait");
        orbisk_process = pellum::ChildProcess::start({ORBISK_PROGRAM});
        pellum::log_line("Launched Orbisk integration");
        // The program may end without the window ever losing the focus (it
        // fails at start, or is closed at once); its end checks too.
        orbisk_end_watch_.disconnect();
        orbisk_end_watch_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &ClosingStep::watch_orbisk_end), 100);
        if (Gtk::Window* window = host_.main_window()) {
            // At most one watch: a new sign-in replaces the last one's.
            if (focus_handler_id) focus_handler_id->disconnect();
            focus_handler_id = window->signal_focus_in_event().connect(
                sigc::mem_fun(*this, &ClosingStep::on_orbisk_focus_return), false);
        }
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error launching Orbisk: ") + e.what());
        host_.stack().set_visible_child("orbisk");
    }
}

bool ClosingStep::on_orbisk_focus_return(GdkEventFocus*) {
    pellum::log_line("Focus returned to OOBE, waiting 1 second...");
    // Returns in quick succession restart the wait: one check, a second
    // after the last. Disconnecting a timer that has fired is harmless.
    focus_timeout_id.disconnect();
    focus_timeout_id =
        keep(Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &ClosingStep::check_orbisk_after_delay), 1));
    return false;
}

bool ClosingStep::check_orbisk_after_delay() {
    Gtk::Window* window = host_.main_window();
    if (!window || !window->is_active()) {
        pellum::log_line("Window lost focus again, not checking Orbisk");
        return false;
    }
    pellum::log_line("Still focused on OOBE after 1 second, killing Orbisk process...");
    pellum::RunOptions opts;
    opts.timeout = std::chrono::seconds(5);
    const pellum::RunResult r = pellum::run({"killall", ORBISK_PROGRAM}, opts);
    // killall's own status does not matter: finding nothing is no failure.
    if (r.not_found || r.spawn_failed || r.timed_out)
        pellum::log_line("Error killing Orbisk process: " + r.failure_text("killall"));
    else
        pellum::log_line("Killed Orbisk integration process");
    if (orbisk_process) orbisk_process->wait_for(std::chrono::seconds(1));
    finish_orbisk_sign_in();
    return false;
}

bool ClosingStep::watch_orbisk_end() {
    if (!orbisk_process) return false;
    if (!orbisk_process->poll()) return true;
    // No sign-in window is left and the focus may never come back: the
    // check runs now, without the focus test and with nothing left to end.
    finish_orbisk_sign_in();
    return false;
}

void ClosingStep::finish_orbisk_sign_in() {
    // Whichever came first, the program's end or the focus, checks once.
    orbisk_end_watch_.disconnect();
    focus_timeout_id.disconnect();
    orbisk_process.reset();
    if (check_orbisk_login()) {
        pellum::log_line("User logged in to Orbisk");
        host_.stack().set_visible_child("kde");
    } else {
        pellum::log_line("User did not log in to Orbisk");
        host_.stack().set_visible_child("orbisk");
    }
    if (focus_handler_id) {
        focus_handler_id->disconnect();
        focus_handler_id.reset();
    }
}
