#pragma once
// The closing step: pages "privacy", "live_env", "installer_wait", "orbisk",
// "orbisk_wait", "kde", "theme" and "welcome". A stand-in until the real
// pages land: each shows its title and a button that moves on; the welcome
// page's button ends the flow through the host's on_complete.
#include <functional>
#include <string>

#include <gtkmm/box.h>

#include "pages/closing_side.hpp"
#include "pages/page_host.hpp"

class ClosingStep : public ClosingSide {
public:
    explicit ClosingStep(PageHost& host);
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

    void build_privacy_page() override;
    void build_live_env_page();
    void build_installer_wait_page();
    void build_orbisk_page();
    void build_orbisk_wait_page();
    void build_kdeconnect_page();
    void build_theme_page();
    void build_welcome_page();

    // All eight, in page order.
    void build_start_pages() override;
    // All but the KDE Connect and theme pages.
    void rebuild_for_language() override;

private:
    void placeholder(Gtk::Box& page, const std::string& title_key, std::function<void()> next);

    PageHost& host_;
};
