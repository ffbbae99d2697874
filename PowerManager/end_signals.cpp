#include "end_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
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
// The handler hands the signal to the restoring thread through this pipe.
int wake_read = -1, wake_write = -1;

void on_end_signal(int sig) {
    if (ending.exchange(true)) return;
    const int saved_errno = errno;
    remove_pending_temporaries();
    if (screen_may_be_dimmed()) {
        const unsigned char b = static_cast<unsigned char>(sig);
        if (::write(wake_write, &b, 1) == 1) {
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

void handle_end_signals() {
    // Without the pipe a signal still ends the daemon, only without the restore.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        wake_read = fds[0];
        wake_write = fds[1];
        std::thread(restoring_thread).detach();
    }
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    // The others wait while one is handled.
    for (int sig : end_signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : end_signals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace pellum::pm
