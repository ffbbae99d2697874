#include "power_actions.hpp"

#include <exception>
#include <stdexcept>

#include <glib.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process.hpp"

namespace pellum::pm {
namespace {

constexpr const char* lock_key = "ShouldLockBeforeLidSleep";

std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Waits for a command with our own output streams. A program that cannot be
// started throws; a refusal (exit status not 0) is reported and answered false.
bool run_waited(const std::vector<std::string>& argv) {
    RunOptions opts;
    opts.capture = false;
    RunResult r = run(argv, opts);
    if (!r.exited()) throw std::runtime_error(r.failure_text(argv.front()));
    if (r.exit_code == 0) return true;
    log_line("Command failed: " + joined(argv) + " (exit status " + std::to_string(r.exit_code) + ")");
    return false;
}

bool on_main_loop() { return g_main_context_is_owner(g_main_context_default()); }

// Long waits leave the main loop free: a worker waits there instead.
void off_main_loop(const char* what, std::function<void()> fn) {
    if (on_main_loop()) run_worker(what, std::move(fn));
    else fn();
}

// Clears `sleeping` however the suspend ends, so one failure never leaves
// every later action skipped.
struct SleepingReset {
    std::atomic<bool>& flag;
    ~SleepingReset() { flag.store(false); }
};

void report_failure(const std::string& action, const std::exception& e) {
    log_line("Action " + action + " failed: " + e.what());
}

// The locker runs until the user unlocks; it is waited for, off the main loop.
void lock_screen(const std::string& action) {
    log_line("Locking the screen...");
    off_main_loop("lock", [action] {
        try {
            run_waited({"pellum-lock"});
        } catch (const std::exception& e) {
            report_failure(action, e);
        }
    });
}

void systemctl(const char* line, const char* verb) {
    log_line(line);
    run_waited({"systemctl", verb});
}

}  // namespace

PowerActions::PowerActions(EventsContext& ctx, std::function<void()> show_dialog)
    : ctx_(ctx), show_dialog_(std::move(show_dialog)) {}

// No wake-up follows a suspend that failed: the idle hold it took is lifted.
void PowerActions::suspend_failed() {
    if (ctx_.release_idle_pause) ctx_.release_idle_pause();
    else ctx_.idle_paused.store(false);
}

bool PowerActions::take_sleeping() {
    bool expected = false;
    if (ctx_.sleeping.compare_exchange_strong(expected, true)) return true;
    log_line("Sleep already triggered, skipping duplicate call.");
    return false;
}

// Runs with `sleeping` taken: `before` (when not empty) is started through
// the shell first, then `command` is waited for.
void PowerActions::suspend(const std::vector<std::string>& before, const std::vector<std::string>& command) {
    SleepingReset reset{ctx_.sleeping};
    if (!before.empty()) run_waited(before);
    if (!run_waited(command)) suspend_failed();
}

void PowerActions::do_action(const std::string& action) {
    if (action == "Sleep") {
        if (!take_sleeping()) return;
        ctx_.idle_paused.store(true);
        log_line("System suspending...");
        off_main_loop("suspend", [this] {
            try {
                SleepingReset reset{ctx_.sleeping};
                const bool done = ctx_.get_bool(lock_key, true)
                                      ? run_waited({"bash", "-c", "pellum-lock & sleep 5; systemctl suspend"})
                                      : run_waited({"systemctl", "suspend"});
                if (!done) suspend_failed();
            } catch (const std::exception& e) {
                report_failure("Sleep", e);
                suspend_failed();
            }
        });
        return;
    }
    if (ctx_.sleeping.load()) {
        log_line("Sleep already triggered, skipping duplicate call.");
        return;
    }
    try {
        if (action == "Lock") lock_screen(action);
        else if (action == "PowerOff") systemctl("Shutting down the system...", "poweroff");
        else if (action == "Reboot") systemctl("Restarting the system...", "reboot");
        else if (action == "Ask") {
            log_line("System will go for the user response...");
            post_to_main(show_dialog_);
        } else if (action != "Notify") {  // "Notify": the notification was the action
            log_line("Unknown action: " + action);
        }
    } catch (const std::exception& e) {
        report_failure(action, e);
    }
}

void PowerActions::execute_action(const std::string& action) {
    try {
        if (action == "sleep") {
            // The delayed suspend holds `sleeping` like every other suspend, so
            // a lid or button suspend and this one never both run.
            if (!take_sleeping()) return;
            std::vector<std::string> before;
            try {
                ctx_.idle_paused.store(true);
                log_line("System suspending...");
                if (ctx_.get_bool(lock_key, true)) {
                    log_line("Pellum-Lock enabled...");
                    before = {"sh", "-c", "pellum-lock &"};
                } else {
                    log_line("Pellum-Lock disabled...");
                }
            } catch (...) {
                ctx_.sleeping.store(false);
                throw;
            }
            off_main_loop("suspend", [this, before] {
                try {
                    suspend(before, {"bash", "-c", "sleep 10; systemctl suspend"});
                } catch (const std::exception& e) {
                    report_failure("sleep", e);
                    suspend_failed();
                }
            });
        } else if (action == "lock") {
            lock_screen(action);
        } else if (action == "shutdown") {
            systemctl("Shutting down the system...", "poweroff");
        } else if (action == "restart") {
            systemctl("Restarting the system...", "reboot");
        } else {
            log_line("No valid action specified.");
        }
    } catch (const std::exception& e) {
        report_failure(action, e);
    }
}

}  // namespace pellum::pm
