#include "core/child_process.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include <glib.h>
#include <sys/wait.h>

#include "core/process.hpp"

namespace pellum {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
    int pid = spawn_unwatched(argv);
    if (pid < 0) {
        int e = errno ? errno : ENOENT;
        throw std::system_error(e, std::generic_category(), argv.empty() ? std::string() : argv[0]);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
    // Still running: GLib reaps it whenever it ends, so it never lingers
    // as a zombie.
    if (!ended_ && !poll()) g_child_watch_add(pid_, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
}

bool ChildProcess::poll() {
    if (ended_) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    // ECHILD: someone else reaped it; it has ended all the same.
    if (r == pid_ || (r < 0 && errno == ECHILD)) ended_ = true;
    return ended_;
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!poll()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace pellum
