#pragma once
// The network step: pages "internet_connect" and "lang_install". A stand-in
// until the NetworkManager pages land: the machine counts as offline, the
// network page offers Back and Skip, and a language-pack "installation" moves
// straight on. It reads internet_next_page and after_lang_install_target
// from SharedChoices and asks the closing step (ClosingSide) for the privacy
// page when Skip passes over an installation.
#include <string>

#include <gtkmm/box.h>

#include "core/main_loop.hpp"
#include "pages/closing_side.hpp"
#include "pages/network_side.hpp"
#include "pages/page_host.hpp"

class NetworkStep : public NetworkSide {
public:
    NetworkStep(PageHost& host, ClosingSide& closing);
    NetworkStep(const NetworkStep&) = delete;
    NetworkStep& operator=(const NetworkStep&) = delete;

    Gtk::Box page_internet_connect{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_lang_install{Gtk::ORIENTATION_VERTICAL, 16};

    bool nm_available = false;
    bool wireless_available = false;

    void init_network_manager() override;
    bool check_internet_connection() override;
    void build_internet_connect_page(const std::string& next_page = "kbd") override;
    void build_language_install_page() override;
    void install_language_pack() override;

    // The network page for the stored next page, then the language-pack page.
    void rebuild_for_language() override;

private:
    PageHost& host_;
    ClosingSide& closing_;
    // Results posted by the installation's worker run only while this lives.
    pellum::AliveToken alive_ = pellum::make_alive_token();
};
