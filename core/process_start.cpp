#include "process_start.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pellum {

void normalize_process_start(std::initializer_list<int> keep_blocked) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCHLD, &sa, nullptr);
    // Every thread we start inherits this mask.
    sigset_t mask, now;
    sigemptyset(&mask);
    ::sigprocmask(SIG_SETMASK, nullptr, &now);
    for (int sig : keep_blocked)
        if (sigismember(&now, sig) == 1) sigaddset(&mask, sig);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: `fd` itself, as those below it are open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace pellum
