// The driver path: installation in the embedded terminal, then the restart
// screen with its ten-second countdown.
#include <chrono>
#include <stdexcept>
#include <thread>

#include <glibmm/error.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "hwcheck/driver_command.hpp"
#include "hwcheck/hw_test.hpp"
#include "shell/embedded_terminal.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

// Reached from the install button of the result screen. The page is finished and shown before the
// worker starts, because the worker's results come back as calls that write to
// install_status_label and run the command in terminal.
void HwTest::MakeSection4() {
    ClearBox();
    add(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.hwtest.installing_drivers")));
    add(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.hwtest.password_required"), Gtk::JUSTIFY_CENTER));
    terminal = Gtk::make_managed<EmbeddedTerminal>();
    terminal->set_size_request(640, 360);
    terminal->set_vexpand(true);
    // Connected before any command can run, so even a command that ends at once is reported. The
    // exit handler, not the code that starts the command, moves the page on.
    terminal->signal_child_exited().connect([this](int status) { on_terminal_exit(status); });
    add(*terminal);
    install_status_label = Gtk::make_managed<Gtk::Label>();
    add(*install_status_label);
    show_all();
    install_drivers_background();
}

// Works out the install command on a worker thread and hands each outcome back to the main thread.
// There are three outcomes: no packages leads to MakeSection5, a refused name to install_refused,
// and a usable line to spawn_terminal_command. The package list comes from driver_report, which
// MakeSection3 has already cut down to the drivers not yet installed; a missing report counts as
// an empty one.
void HwTest::install_drivers_background() {
    // The worker gets its own copy of the names: it never reads the page.
    std::vector<std::string> packages = hwcheck::packages_to_install(
        hw_check_report.is_object() && hw_check_report.contains("driver_report") ? hw_check_report["driver_report"]
                                                                                 : pellum::ordered_json());
    // A weak reference, so the worker does not keep the page alive. Every use of this on the main
    // thread goes through post_to_main with this token; the worker itself must not touch widgets
    // or members.
    std::weak_ptr<const bool> alive = alive_;
    pellum::run_worker_retrying("driver installation", [this, alive, packages = std::move(packages)] {
        if (packages.empty()) {
            pellum::post_to_main(alive, [this] {
                if (install_status_label) install_status_label->set_text(str_tr("oobe.hwtest.no_drivers"));
            });
            pellum::post_to_main(alive, [this] { MakeSection5(); });
            return;
        }
        hwcheck::DriverCommand cmd = hwcheck::driver_install_line(packages);
        // An empty line means that a package name was refused, and cmd.rejected then holds that
        // name. Nothing is run in that case, not even for the other packages.
        if (cmd.line.empty()) {
            pellum::post_to_main(alive, [this, name = cmd.rejected] { install_refused(name); });
            return;
        }
        pellum::post_to_main(alive, [this, line = cmd.line] { spawn_terminal_command(line); });
    }, alive);
}

// Shows and logs the refused name, then ends the hardware test after three seconds. It goes to
// FinalizeTest and not to the restart screen, since nothing was installed.
void HwTest::install_refused(const std::string& name) {
    const std::string error = "not a valid driver package name: " + pellum::render_quoted(name);
    pellum::log_line("Error installing drivers: " + error);
    if (install_status_label) install_status_label->set_text("Error: " + error);
    timers_.push_back(shell::timeout_once_seconds(3, [this] { FinalizeTest(); }));
}

// Returns early once the command has been handed over; from there on_terminal_exit continues the
// flow. Any exception falls through to the shared error path below, which shows the message for
// three seconds and then ends the test without a restart.
void HwTest::spawn_terminal_command(const std::string& command) {
    std::string error;
    try {
        // Thrown only to reach the same error path as a failed start, so a missing terminal is
        // also logged and shown.
        if (!terminal) throw std::runtime_error("the terminal is gone");
        terminal->run_command_line(command);
        return;
    } catch (const Glib::Error& e) {
        // In the glibmm series for GTK 3, Glib::Error does not derive from std::exception, so it
        // needs its own handler; the one below would let it pass.
        error = e.what().raw();
    } catch (const std::exception& e) {
        error = e.what();
    }
    pellum::log_line("Error spawning terminal: " + error);
    if (install_status_label) install_status_label->set_text("Error: " + error);
    timers_.push_back(shell::timeout_once_seconds(3, [this] { FinalizeTest(); }));
}

// Both results lead to the restart screen after two seconds, which leaves time to read the label.
// A status other than 0 changes only the text, where the number appears as received.
void HwTest::on_terminal_exit(int status) {
    if (install_status_label)
        install_status_label->set_text(status == 0 ? str_tr("oobe.hwtest.install_success")
                                                   : "Installation completed with status code: " + std::to_string(status));
    timers_.push_back(shell::timeout_once_seconds(2, [this] { MakeSection5(); }));
}

// Two paths end in restart_computer: the button at once, and the countdown after ten seconds.
// Clicking the button does not cancel the countdown.
void HwTest::MakeSection5() {
    ClearBox();
    add(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.hwtest.restarting")));
    add(*Gtk::make_managed<ParagraphLabel>(str_tr("oobe.hwtest.restart_desc"), Gtk::JUSTIFY_CENTER));
    progbar = Gtk::make_managed<Gtk::ProgressBar>();
    add(*progbar);
    restart_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.hwtest.restart_now"));
    restart_btn->signal_clicked().connect([this] { on_restart_now_clicked(restart_btn); });
    add(*restart_btn);

    // start_countdown: nothing stops it; its steps run only while the page lives.
    // The text is looked up here: the translation tables belong to the main
    // thread (a language change, or the end of the process, replaces them).
    std::weak_ptr<const bool> alive = alive_;
    pellum::run_worker_retrying("restart countdown", [this, alive, countdown = str_tr("oobe.hwtest.restarting_countdown")] {
        const int countdown_time = 10;
        // The bar shows elapsed time and the text the time left: i = 10 gives 0.0, i = 9 gives 0.1
        // and i = 1 gives 0.9. The restart follows one second after that last step, so the bar is
        // never drawn full. The sleeping happens on the worker, which leaves the main loop free to
        // draw and to take clicks.
        for (int i = countdown_time; i >= 1; --i) {
            const double progress = static_cast<double>(countdown_time - i) / countdown_time;
            std::string text = pellum::fill_placeholders(countdown, {{"seconds", std::to_string(i)}});
            pellum::post_to_main(alive, [this, progress, text = std::move(text)] { update_progress_bar(progress, text); });
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        pellum::post_to_main(alive, [this] { restart_computer(); });
    }, alive);
    show_all();
}

void HwTest::update_progress_bar(double progress, const std::string& text) {
    if (!progbar) return;
    progbar->set_fraction(progress);
    progbar->set_text(text);
    // A GTK 3 progress bar draws no text until this is switched on.
    progbar->set_show_text(true);
}

void HwTest::on_restart_now_clicked(Gtk::Button*) {
    pellum::guarded("restart", [this] { restart_computer(); });
}

// Returns normally only when systemctl reports success; otherwise it throws, so callers need
// something above them that catches. The message gives the exit status if the command ran to its
// end, and the failure text of the run in other cases.
void HwTest::restart_computer() {
    pellum::log_line("Restarting now...");
    // Our own streams, no time-out: the system is going down.
    pellum::RunOptions opts;
    opts.capture = false;
    pellum::RunResult res = pellum::run({"systemctl", "reboot"}, opts);
    if (res.ok()) return;
    throw std::runtime_error(res.exited() ? "Command '['systemctl', 'reboot']' returned non-zero exit status " +
                                                std::to_string(res.exit_code) + "."
                                          : res.failure_text("systemctl"));
}
