#pragma once
// The network step: pages "internet_connect" (the connectivity watch, the
// Wi-Fi list and joining a network) and "lang_install" (the language pack
// installed in an embedded terminal). It owns the link to NetworkManager,
// reads internet_next_page, after_lang_install_target and the language
// choice from SharedChoices, and asks the closing step (ClosingSide) for the
// privacy page when Skip passes over an installation.
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/progressbar.h>
#include <sigc++/connection.h>

#include "core/main_loop.hpp"
#include "pages/closing_side.hpp"
#include "pages/network/network_manager_link.hpp"
#include "pages/network_side.hpp"
#include "pages/page_host.hpp"

class EmbeddedTerminal;
class HeaderLabel;

class NetworkStep : public NetworkSide {
    // Results posted by workers and terminal signals run only while this
    // holds. First, so it outlives the page boxes below: a terminal whose
    // child is still running reports its end while it is destroyed.
    pellum::AliveToken alive_ = pellum::make_alive_token();

public:
    NetworkStep(PageHost& host, ClosingSide& closing);
    ~NetworkStep() override;
    NetworkStep(const NetworkStep&) = delete;
    NetworkStep& operator=(const NetworkStep&) = delete;

    Gtk::Box page_internet_connect{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_lang_install{Gtk::ORIENTATION_VERTICAL, 16};

    // nm_available, wireless_available and the D-Bus handles.
    NetworkManagerLink link;

    void init_network_manager() override { link.init_network_manager(); }
    // True when the machine is online; blocks while it probes.
    bool check_internet_connection() { return link.check_internet_connection(); }
    bool test_connectivity(std::function<void(bool online)> on_answer) override;

    // The network page and its routing.
    void build_internet_connect_page(const std::string& next_page = "kbd") override;
    bool check_and_proceed_if_connected();
    void on_internet_skip();
    static void wifi_header_func(Gtk::ListBoxRow* row, Gtk::ListBoxRow* before);
    // The one connectivity watch (each build replaces it): a tick while the
    // page shows starts a test on a worker unless one is still running; an
    // online answer that finds the page shown routes, and the watch ends.
    bool _watch();

    // The Wi-Fi list of the latest build; rows are added by update_wifi_list.
    Gtk::ListBox* wifi_network_list = nullptr;
    bool scan_wifi_networks();
    bool update_wifi_list();
    void add_wifi_network_item(const ApInfo& ap_info);
    void on_wifi_connect(const ApInfo& ap_info);

    // The language-pack page.
    void build_language_install_page() override;
    void toggle_install_logs();
    void install_language_pack() override;
    void spawn_install_command(const std::string& command);
    void on_install_progress();
    void on_install_exit(int status);
    void on_language_install_complete(bool success);

    HeaderLabel* install_title = nullptr;
    Gtk::ProgressBar* lang_progress = nullptr;
    Gtk::Button* logs_btn = nullptr;
    EmbeddedTerminal* install_terminal = nullptr;  // its own scrolled window
    bool is_showen = false;

    // The network page for the stored next page, then the language-pack page.
    void rebuild_for_language() override;

private:
    sigc::connection& keep(sigc::connection c);
    // Whether "internet_connect" is the page shown; false when that cannot
    // be read.
    bool page_shown();
    void start_connectivity_test();
    void on_connectivity(bool online);
    // Where the page leads once the machine is online.
    void proceed_when_online();

    sigc::connection watch_;
    bool test_running_ = false;

    PageHost& host_;
    ClosingSide& closing_;
    // Timers of every build; they touch this step's widgets, so they end with it.
    std::vector<sigc::connection> timers_;
    sigc::connection install_exit_;
};

// The installation line for a language-pack code: "pkexec apt-get install -y
// 'language-pack-CODE'". Empty when the package name is not a Debian
// package name, so nothing else can reach the shell.
std::string language_pack_command(const std::string& apt_code);
