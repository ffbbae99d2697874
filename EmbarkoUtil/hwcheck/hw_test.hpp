#pragma once
// The hardware-check page: one vertical box whose content is replaced
// screen by screen (introduction, checking, result, driver installation,
// restart). The shell learns of its end only through its destroy signal.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "core/json_util.hpp"
#include "core/main_loop.hpp"

class EmbeddedTerminal;

class HwTest : public Gtk::Box {
public:
    HwTest();
    ~HwTest() override;

    // Screens; each starts with ClearBox().
    void MakeSection1();  // introduction; starts the default-application set-up
    void MakeSection2();  // checking: pulse, logs button, worker
    void MakeSection3();  // result, from hw_check_report
    void MakeSection4();  // driver installation in the terminal
    void MakeSection5();  // restart countdown

    void ClearBox();
    void seelogs();
    void update_log_display();
    bool progpulse();
    // Thread-safe: appends one line and schedules the log view's refresh.
    void log_callback(const std::string& log_message);

    // An icon beside a title above a description; the caller adds it.
    Gtk::Box* ReportBox(const std::string& icon_name, const std::string& title, const std::string& desc);
    // True on the live system of the installation medium; prints its reasons.
    static bool check_if_live_disk();
    // The identity test behind check_if_live_disk: login, host and the full
    // name (the GECOS field up to its first comma).
    static bool is_live_identity(const std::string& login, const std::string& host, const std::string& gecos);

    // Sets hw_test_done, writes the state file, then destroys the page. A
    // failed write leaves the page up and says so on standard error.
    void FinalizeTest();

    void spawn_terminal_command(const std::string& command);
    void on_terminal_exit(int status);
    void update_progress_bar(double progress, const std::string& text);
    void on_restart_now_clicked(Gtk::Button* button);
    void restart_computer();

    pellum::ordered_json hw_check_report;

    Gtk::ScrolledWindow* logs_label_scorlled = nullptr;
    // The log view: a text view that takes each new line at its end, so a
    // long check costs what its lines cost once, not once per line.
    Gtk::TextView* logs_label = nullptr;
    Gtk::ProgressBar* progbar = nullptr;
    Gtk::Button* log_btn = nullptr;
    Gtk::Button* done_btn = nullptr;

    Gtk::Expander* details_summary = nullptr;
    Gtk::Box* details_summary_box = nullptr;
    Gtk::Expander* disk_summary = nullptr;
    Gtk::Expander* battery_summary = nullptr;
    Gtk::Expander* drivers_all = nullptr;
    Gtk::Box* drivers_all_box = nullptr;
    Gtk::Expander* driver_summary = nullptr;
    Gtk::Button* install_drivers_btn = nullptr;
    Gtk::Button* skip_btn = nullptr;

    EmbeddedTerminal* terminal = nullptr;
    Gtk::Label* install_status_label = nullptr;
    Gtk::Button* restart_btn = nullptr;

    // The check's lines in arrival order; shared with the check worker.
    std::vector<std::string> log_lines() const;

protected:
    // The setup pages' width: the screens sit centred at it, and wrapped
    // texts wrap inside it instead of widening the page to the window.
    void get_preferred_width_vfunc(int& minimum_width, int& natural_width) const override;

private:
    struct LogBuffer {
        std::mutex lock;
        std::vector<std::string> lines;
        // A refresh is posted and has not run yet: later lines ride on it.
        bool refresh_posted = false;
    };

    // Called on the check's worker, which may outlive the page: touches the
    // buffer and posts, never the page itself.
    static void append_log(HwTest* page, const std::shared_ptr<LogBuffer>& buffer, const std::weak_ptr<const bool>& alive,
                           const std::string& line);
    void checkhw_done(pellum::ordered_json report);
    void forget_widgets();
    void install_drivers_background();
    void install_refused(const std::string& name);

    // Posted work and timers run only while the page lives.
    pellum::AliveToken alive_ = pellum::make_alive_token();
    std::shared_ptr<LogBuffer> log_buffer_ = std::make_shared<LogBuffer>();
    // How many lines of the buffer the log view shows (main loop only).
    std::size_t lines_shown_ = 0;
    sigc::connection pulse_timer_;
    std::vector<sigc::connection> timers_;
};
