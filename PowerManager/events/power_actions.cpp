#include "power_actions.hpp"

#include <cerrno>
#include <exception>
#include <stdexcept>

#include <glib.h>
#include <sys/wait.h>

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

// Long waits leave the main loop free: a worker waits there instead. False
// when that worker cannot start (nothing ran).
bool off_main_loop(const char* what, std::function<void()> fn) {
    if (on_main_loop()) return run_worker(what, std::move(fn));
    fn();
    return true;
}

// The locker outlives us: a session of its own and no death signal, so no
// end of the daemon (a signal, a crash, a kill of our process group) ends
// it and unlocks the screen. Its pid; throws when it cannot start. A
// locker nobody waits for is reaped by a child watch.
int start_locker(bool waited) {
    const std::vector<std::string> argv{"pellum-lock"};
    const int pid = waited ? spawn_unwatched(argv) : spawn_detached(argv);
    if (pid >= 0) return pid;
    RunResult r;
    r.spawn_errno = errno;
    (r.spawn_errno == ENOENT || r.spawn_errno == EACCES ? r.not_found : r.spawn_failed) = true;
    throw std::runtime_error(r.failure_text(argv.front()));
}

// The locker started without waiting (before a suspend); one that cannot
// start is reported and the suspend goes on, as it did through the shell.
void start_locker_unwaited(const std::string& action) {
    try {
        start_locker(false);
    } catch (const std::exception& e) {
        log_line("Action " + action + " could not lock the screen: " + e.what());
    }
}

// Waits for the locker's end (the user unlocked) as for any waited command.
void wait_for_locker(int pid) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return;  // reaped elsewhere: it has ended
    if (WIFSIGNALED(status))
        throw std::runtime_error("Command 'pellum-lock' died with signal " + std::to_string(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        log_line("Command failed: pellum-lock (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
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
    auto lock = [action] {
        try {
            wait_for_locker(start_locker(true));
        } catch (const std::exception& e) {
            report_failure(action, e);
        }
    };
    // No worker to wait on: the screen is locked all the same.
    if (!off_main_loop("lock", lock)) start_locker_unwaited(action);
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

// Runs with `sleeping` taken: the locker first when `lock`, then `command`
// is waited for.
void PowerActions::suspend(const std::string& action, bool lock, const std::vector<std::string>& command) {
    SleepingReset reset{ctx_.sleeping};
    if (lock) start_locker_unwaited(action);
    if (!run_waited(command)) suspend_failed();
}

void PowerActions::do_action(const std::string& action) {
    if (action == "Sleep") {
        if (!take_sleeping()) return;
        ctx_.idle_paused.store(true);
        log_line("System suspending...");
        const bool started = off_main_loop("suspend", [this] {
            SleepingReset reset{ctx_.sleeping};  // also when the setting is unreadable
            try {
                const bool lock = ctx_.get_bool(lock_key, true);
                suspend("Sleep", lock,
                        lock ? std::vector<std::string>{"bash", "-c", "sleep 5; systemctl suspend"}
                             : std::vector<std::string>{"systemctl", "suspend"});
            } catch (const std::exception& e) {
                report_failure("Sleep", e);
                suspend_failed();
            }
        });
        // No worker: nothing suspends, so nothing may stay held.
        if (!started) {
            ctx_.sleeping.store(false);
            suspend_failed();
        }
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
            bool lock = false;
            try {
                ctx_.idle_paused.store(true);
                log_line("System suspending...");
                lock = ctx_.get_bool(lock_key, true);
                log_line(lock ? "Pellum-Lock enabled..." : "Pellum-Lock disabled...");
            } catch (...) {
                ctx_.sleeping.store(false);
                throw;
            }
            const bool started = off_main_loop("suspend", [this, lock] {
                try {
                    suspend("sleep", lock, {"bash", "-c", "sleep 10; systemctl suspend"});
                } catch (const std::exception& e) {
                    report_failure("sleep", e);
                    suspend_failed();
                }
            });
            if (!started) {
                ctx_.sleeping.store(false);
                suspend_failed();
            }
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
