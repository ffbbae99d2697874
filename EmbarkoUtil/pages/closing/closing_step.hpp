#pragma once
// The closing step: pages "privacy", "live_env", "installer_wait", "orbisk",
// "orbisk_wait", "kde", "theme" and "welcome". The privacy notice leads to
// the live-session choice (try or install) in a live session, else to the
// cloud sign-in; KDE Connect, the theme and the welcome page follow, and the
// welcome page's Start ends the flow through the host's on_complete.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "core/child_process.hpp"
#include "core/main_loop.hpp"
#include "pages/closing_side.hpp"
#include "pages/page_host.hpp"

namespace Gtk {
class Button;
class Switch;
}

// The maker's privacy-policy page, opened in the user's browser.
extern const char* const PRIVACY_POLICY_URL;
// The cloud sign-in program, started by name and ended by name.
extern const char* const ORBISK_PROGRAM;
// The line the system shell runs to hand over to the installer: caffeine on,
// the installer as root with our environment, caffeine off. Fixed text:
// nothing from outside enters it.
extern const char* const INSTALLER_LINE;

class ClosingStep : public ClosingSide {
    // Results posted by workers run only while this holds.
    pellum::AliveToken alive_ = pellum::make_alive_token();

public:
    explicit ClosingStep(PageHost& host);
    ~ClosingStep() override;
    ClosingStep(const ClosingStep&) = delete;
    ClosingStep& operator=(const ClosingStep&) = delete;

    Gtk::Box page_privacy{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_live_env{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_installer_wait{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_orbisk{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_orbisk_wait{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_kde{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_theme{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_welcome{Gtk::ORIENTATION_VERTICAL, 16};

    // Privacy notice.
    void build_privacy_page() override;
    void on_privacy_understood();
    // Opens PRIVACY_POLICY_URL on a worker of its own; returns at once.
    // While that xdg-open runs, the button is off and a call starts nothing.
    void open_privacy_policy();
    bool is_live_environment() const;

    // Live session and the installer.
    void build_live_env_page();
    void build_installer_wait_page();
    void launch_installer();
    void _hide();
    bool _check_calamares();
    std::unique_ptr<pellum::ChildProcess> _calamares_proc;

    // Cloud sign-in.
    void build_orbisk_page();
    void build_orbisk_wait_page();
    void launch_orbisk();
    bool on_orbisk_focus_return(GdkEventFocus* event);
    bool check_orbisk_after_delay();
    // Polls the started program (100 ms); its end runs the check at once.
    bool watch_orbisk_end();
    std::unique_ptr<pellum::ChildProcess> orbisk_process;
    std::optional<sigc::connection> focus_handler_id;
    sigc::connection focus_timeout_id;  // the last armed check; may have fired

    // KDE Connect, theme and welcome.
    void build_kdeconnect_page();
    void build_theme_page();
    void build_welcome_page();
    // Starts kdeconnect-settings; while it runs, the button is off and a
    // call starts nothing.
    void launch_kdeconnect();
    // Hands the theme to the desktop's setter (shell::DesktopTheme) and
    // returns at once; the settings end with the last choice.
    void set_theme(bool is_dark);
    // True while a theme run has not written its line or a choice still
    // waits for one.
    bool theme_setting() const;
    void on_theme_switch();
    Gtk::Switch* theme_switch = nullptr;
    // Start on the welcome page: once the theme runs under way and the
    // choice still waiting have ended, the page flow ends (on_complete).
    // Start is off meanwhile, and a second press starts nothing.
    void on_start();

    // All eight, in page order.
    void build_start_pages() override;
    // All but the KDE Connect and theme pages.
    void rebuild_for_language() override;

private:
    sigc::connection& keep(sigc::connection c);
    // The buttons that start a program, of the latest builds; each is off
    // while the program it started runs.
    Gtk::Button* read_policy_btn_ = nullptr;
    bool policy_running_ = false;
    void policy_ended();
    Gtk::Button* kdeconnect_btn_ = nullptr;
    std::unique_ptr<pellum::ChildProcess> kdeconnect_process_;
    bool watch_kdeconnect_end();
    Gtk::Button* start_btn_ = nullptr;  // of the latest build
    bool ending_ = false;               // Start waits for the theme
    // The check's end: the settings file, the page it leads to, and every
    // watch of this sign-in stopped.
    void finish_orbisk_sign_in();
    sigc::connection orbisk_end_watch_;

    PageHost& host_;
    // Timers of the installer watch and the sign-in check touch this step's
    // pages, so they end with it.
    std::vector<sigc::connection> timers_;
};
