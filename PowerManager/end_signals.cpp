#include "end_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "backlight.hpp"
#include "core/atomic_file.hpp"
#include "core/main_loop.hpp"

namespace pellum::pm {
namespace {

constexpr int end_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Set by the first of the signals; a later one changes nothing, since the
// restore it would wait for is already bounded in time.
std::atomic<bool> ending{false};
// The handler hands the signal to the restoring thread through this pipe;
// its writing end is published only once that thread runs.
int wake_read = -1;
std::atomic<int> wake_write{-1};
std::atomic<bool> handlers_installed{false};
std::mutex start_mutex;
int pending_write = -1;  // under start_mutex

void on_end_signal(int sig) {
    if (ending.exchange(true)) return;
    const int saved_errno = errno;
    remove_pending_temporaries();
    const int to_restorer = wake_write.load();
    if (to_restorer >= 0 && screen_may_be_dimmed()) {
        const unsigned char b = static_cast<unsigned char>(sig);
        if (::write(to_restorer, &b, 1) == 1) {
            errno = saved_errno;
            return;
        }
    }
    end_by_signal(sig);
}

void restoring_thread() {
    unsigned char sig = 0;
    for (;;) {
        const ssize_t n = ::read(wake_read, &sig, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing can wake us
    }
    guarded("restore_before_exit", [] { restore_before_exit(); });
    end_by_signal(sig);
}

}  // namespace

void end_by_signal(int sig) noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

bool restore_on_end_ready() {
    if (wake_write.load() >= 0) return true;
    if (!handlers_installed.load()) return false;
    std::lock_guard lock(start_mutex);
    if (wake_write.load() >= 0) return true;
    if (wake_read < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        wake_read = fds[0];
        // Kept aside until the thread runs: the handler must not wake nobody.
        pending_write = fds[1];
    }
    if (!run_worker("end signals", [] { restoring_thread(); })) return false;
    wake_write.store(pending_write);
    return true;
}

void handle_end_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    // The others wait while one is handled.
    for (int sig : end_signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : end_signals) {
        // Ignored by whoever started us (nohup, a script's background job):
        // it stays ignored, as it would without a handler of ours.
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    handlers_installed = true;
    // Without the thread a signal still ends the daemon, only without the
    // restore; the next dimming ramp tries to start it again.
    restore_on_end_ready();
}

}  // namespace pellum::pm
