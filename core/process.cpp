#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

extern char** environ;

namespace pellum {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        bool overridden = false;
        for (const auto& x : extra)
            if (x.compare(0, name.size() + 1, name + "=") == 0) overridden = true;
        if (!overridden) out.push_back(std::move(entry));
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<char*> cvec(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Resolves a program name the way execvp would, before fork, so the child
// only calls async-signal-safe functions.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = ::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        struct stat st{};
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
            return cand;
        start = end + 1;
    }
    return {};
}

// In the forked child: only async-signal-safe calls until execve. A waited
// child dies with us and gets its own process group (so a time-out kills its
// children too); a detached one gets its own session and outlives us.
[[noreturn]] void child_exec(const std::string& prog, char* const* argv, char* const* envp, int errfd,
                             const std::string& cwd, bool detached) {
    if (detached) {
        ::setsid();
    } else {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
    }
    // Restore default dispositions that a GUI parent may have changed.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        int e = errno;
        (void)!::write(errfd, &e, sizeof e);
        ::_exit(127);
    }
    ::execve(prog.c_str(), argv, envp);
    int e = errno;
    (void)!::write(errfd, &e, sizeof e);
    ::_exit(127);
}

// The errno with which the child's execve failed, or 0 once it succeeded
// (the close-on-exec pipe then reads end-of-file). A failed child is reaped.
int exec_errno(Fd& ex_r, pid_t pid) {
    int child_errno = 0;
    ssize_t n;
    do n = ::read(ex_r.fd, &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof child_errno)) return 0;
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return child_errno;
}

}  // namespace

bool find_program(const std::string& name, std::string* path) {
    std::string p = resolve(name);
    if (path) *path = p;
    return !p.empty() && ::access(p.c_str(), X_OK) == 0;
}

std::string RunResult::failure_text(const std::string& program) const {
    if (not_found) return "[Errno 2] No such file or directory: '" + program + "'";
    if (spawn_failed) return std::string("could not start ") + program + ": " + std::strerror(spawn_errno);
    if (timed_out) return "Command '" + program + "' timed out";
    if (term_signal) return "Command '" + program + "' died with signal " + std::to_string(term_signal);
    return {};
}

RunResult run(const std::vector<std::string>& argv_in, const RunOptions& opts) {
    RunResult res;
    if (argv_in.empty()) {
        res.not_found = true;
        return res;
    }
    std::string prog = resolve(argv_in[0]);
    if (prog.empty()) {
        res.not_found = true;
        res.spawn_errno = ENOENT;
        return res;
    }
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> envs = merged_env(opts.env);
    auto cargv = cvec(argv);
    auto cenv = cvec(envs);

    Fd out_r, out_w, err_r, err_w, in_r, in_w, ex_r, ex_w;
    if (!make_pipe(ex_r, ex_w) || (opts.capture && (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))) ||
        (opts.input && !make_pipe(in_r, in_w))) {
        res.spawn_failed = true;
        res.spawn_errno = errno;
        return res;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        res.spawn_failed = true;
        res.spawn_errno = errno;
        return res;
    }
    if (pid == 0) {
        if (opts.capture) {
            ::dup2(out_w.fd, 1);
            ::dup2(err_w.fd, 2);
        }
        if (opts.input) ::dup2(in_r.fd, 0);
        else {
            int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (devnull >= 0) ::dup2(devnull, 0);
        }
        child_exec(prog, cargv.data(), cenv.data(), ex_w.fd, opts.cwd, false);
    }
    ::setpgid(pid, pid);  // also done in the child; whichever runs first wins
    ex_w.reset();
    out_w.reset();
    err_w.reset();
    in_r.reset();

    if (int child_errno = exec_errno(ex_r, pid)) {
        res.spawn_errno = child_errno;
        if (child_errno == ENOENT || child_errno == EACCES) res.not_found = true;
        else res.spawn_failed = true;
        return res;
    }

    if (opts.input) {
        const std::string& data = *opts.input;
        size_t off = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (off < data.size()) {
            ssize_t w = ::write(in_w.fd, data.data() + off, data.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                break;
            }
            off += static_cast<size_t>(w);
        }
        in_w.reset();
    }

    using clock = std::chrono::steady_clock;
    const auto deadline = opts.timeout ? clock::now() + *opts.timeout : clock::time_point::max();
    char buf[65536];
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        pollfd fds[2];
        int nfds = 0;
        if (out_r.fd >= 0) fds[nfds++] = {out_r.fd, POLLIN, 0};
        if (err_r.fd >= 0) fds[nfds++] = {err_r.fd, POLLIN, 0};
        int wait_ms = -1;
        if (opts.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                res.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        int r = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) continue;
        for (int i = 0; i < nfds; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Fd& f = (fds[i].fd == out_r.fd) ? out_r : err_r;
            std::string& dst = (&f == &out_r) ? res.out : res.err;
            ssize_t got = ::read(f.fd, buf, sizeof buf);
            if (got > 0) dst.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) f.reset();
        }
    }

    int status = 0;
    for (;;) {
        pid_t w;
        if (opts.timeout && !res.timed_out) {
            w = ::waitpid(pid, &status, WNOHANG);
            if (w == 0) {
                if (clock::now() >= deadline) {
                    res.timed_out = true;
                } else {
                    ::usleep(2000);
                    continue;
                }
            }
        } else if (!res.timed_out) {
            w = ::waitpid(pid, &status, 0);
        } else {
            w = 0;
        }
        if (res.timed_out) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return res;
        }
        if (w < 0 && errno == EINTR) continue;
        break;
    }
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) res.term_signal = WTERMSIG(status);
    return res;
}

int spawn_unwatched(const std::vector<std::string>& argv_in, const std::vector<std::string>& env) {
    if (argv_in.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string prog = resolve(argv_in[0]);
    if (prog.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> envs = merged_env(env);
    auto cargv = cvec(argv);
    auto cenv = cvec(envs);
    Fd ex_r, ex_w;
    if (!make_pipe(ex_r, ex_w)) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) child_exec(prog, cargv.data(), cenv.data(), ex_w.fd, {}, true);
    ex_w.reset();
    if (int child_errno = exec_errno(ex_r, pid)) {
        errno = child_errno;
        return -1;
    }
    return pid;
}

int spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pid = spawn_unwatched(argv, env);
    if (pid > 0) g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    return pid;
}

}  // namespace pellum
