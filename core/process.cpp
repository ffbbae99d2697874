#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "environment.hpp"
#include "log.hpp"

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

// What a child gets: our environment (copied under the environment lock)
// with `extra` laid over it, and the PATH its program is searched on (ours,
// as execvp would use).
struct ChildEnv {
    std::vector<std::string> entries;
    std::optional<std::string> path;
};

ChildEnv child_env(const std::vector<std::string>& extra) {
    ChildEnv out;
    std::vector<std::string> ours = environment_snapshot();
    // The program is searched on our PATH, also when `extra` gives the child another.
    for (const auto& entry : ours)
        if (entry.compare(0, 5, "PATH=") == 0) out.path = entry.substr(5);
    out.entries = overlay_environment(std::move(ours), extra);
    return out;
}

std::vector<char*> cvec(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Resolves a program name the way execvp would, before the start, so the
// child only makes system calls.
std::string resolve(const std::string& name, const std::optional<std::string>& path) {
    if (name.find('/') != std::string::npos) return name;
    std::string p = path ? *path : "/usr/local/bin:/usr/bin:/bin";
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

// Children start with clone(CLONE_VM | CLONE_VFORK): the child borrows our
// memory until its execve instead of copying our page tables, so a start
// costs the same however large we have grown. Everything it does before
// execve is decided here and handed over in a StartPlan; the child itself
// only calls the C library's system-call wrappers (no allocation, no lock,
// no sanitizer instrumentation: it runs on our memory while the thread that
// started it waits). posix_spawn starts the same way but cannot set the
// death signal of a waited child.
//
// The thread sanitizer's clone interceptor runs its after-fork bookkeeping in
// the child, on our memory, which breaks the sanitizer for the rest of the
// run; a build with it starts children with fork, and the child reports a
// failure before or at execve through a close-on-exec pipe.
#if defined(__SANITIZE_THREAD__)
#define PELLUM_START_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELLUM_START_BY_FORK 1
#endif
#endif
#ifndef PELLUM_START_BY_FORK
#define PELLUM_START_BY_FORK 0
#endif

struct StartPlan {
    const char* prog = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int in_fd = -1;   // -1: the child keeps our stream
    int out_fd = -1;
    int err_fd = -1;
    const char* cwd = nullptr;  // nullptr: ours
    // Waited: dies with the thread that started it, and leads a session
    // of its own when `own_session` (a time-out kills its process group).
    // Detached: its own session.
    bool detached = false;
    bool own_session = false;
    pid_t parent = 0;
    // Set by the child when it fails before or at execve.
    int err = 0;
    // Fork start: the pipe end the child writes that errno to.
    int report_fd = -1;
};

#define PELLUM_IN_CHILD __attribute__((no_sanitize("address", "undefined"), noinline))

// Closes every descriptor above 2 but `keep` (-1: none), so no child holds
// another thread's pipe or a file of ours. The fallback for kernels without
// close_range reads /proc/self/fd with raw system calls.
PELLUM_IN_CHILD void close_inherited(int keep) {
    if (keep < 3 ? ::close_range(3, ~0U, 0) == 0
                 : (keep == 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
                       ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0)
        return;
    int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        rlimit lim{};
        rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
        for (rlim_t fd = 3; fd < top; ++fd)
            if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
        return;
    }
    alignas(dirent64) char buf[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<dirent64*>(buf + off);
            off += d->d_reclen;
            int fd = 0;
            bool number = d->d_name[0] != '\0';
            for (const char* c = d->d_name; *c && number; ++c) {
                if (*c < '0' || *c > '9') number = false;
                else fd = fd * 10 + (*c - '0');
            }
            if (number && fd > 2 && fd != dir && fd != keep) ::close(fd);
        }
    }
    ::close(dir);
}

[[noreturn]] PELLUM_IN_CHILD void child_fail(StartPlan& plan) {
    plan.err = errno ? errno : EINVAL;
    if (plan.report_fd >= 0) (void)!::write(plan.report_fd, &plan.err, sizeof plan.err);
    ::_exit(127);
}

// Puts the planned descriptors on 0, 1 and 2 (-1: the child keeps ours).
// When we were started with some of 0 to 2 closed, a planned descriptor may
// itself sit on one of them: one on another stream's place is moved away
// first, so no dup2 overwrites it before its turn, and one already in place
// only loses its close-on-exec flag (dup2 onto itself would keep it).
PELLUM_IN_CHILD bool place_streams(const StartPlan& plan) {
    int from[3] = {plan.in_fd, plan.out_fd, plan.err_fd};
    for (int target = 0; target < 3; ++target)
        if (from[target] >= 0 && from[target] <= 2 && from[target] != target &&
            (from[target] = ::fcntl(from[target], F_DUPFD_CLOEXEC, 3)) < 0)
            return false;
    for (int target = 0; target < 3; ++target) {
        if (from[target] < 0) continue;
        if (from[target] == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(from[target], target) < 0)
            return false;
    }
    return true;
}

// The child between clone and execve. Every signal is blocked on entry (the
// parent blocked them): a handler of ours must not run here, on our memory,
// so handled signals go back to the default before the mask is emptied.
// SIGPIPE and SIGCHLD become default even when we ignore them; other ignored
// signals stay ignored, as execve would keep them.
PELLUM_IN_CHILD int child_start(void* arg) {
    StartPlan& plan = *static_cast<StartPlan*>(arg);
    // (Fork start only: the plan is the child's own copy.) Off the standard
    // streams' places, where a closed descriptor of ours may have put it.
    if (plan.report_fd >= 0 && plan.report_fd <= 2 && (plan.report_fd = ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, 3)) < 0)
        ::_exit(127);
    if (plan.detached) {
        if (::setsid() < 0) child_fail(plan);
    } else {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // We may have ended before the line above took effect.
        if (::getppid() != plan.parent) ::_exit(127);
        if (plan.own_session && ::setsid() < 0) child_fail(plan);
    }
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler == SIG_DFL) continue;
        if (sa.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGCHLD) continue;
        sa = {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!place_streams(plan)) child_fail(plan);
    close_inherited(plan.report_fd);
    if (plan.cwd && ::chdir(plan.cwd) != 0) child_fail(plan);
    ::execve(plan.prog, plan.argv, plan.envp);
    child_fail(plan);
}

// Starts the child of `plan` and returns its pid once it runs the program,
// or -1 with errno set: the child's own errno when it failed at or before
// execve (it is then reaped), else clone's (fork's).
pid_t start_child(StartPlan& plan) {
#if PELLUM_START_BY_FORK
    Fd report_r, report_w;
    if (!make_pipe(report_r, report_w)) return -1;
    plan.report_fd = report_w.fd;
#else
    // The child's stack, with a guard page below it: an overflow must fault,
    // not write into our memory.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t stack_size = 128 * 1024;
    void* map = ::mmap(nullptr, stack_size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    if (map == MAP_FAILED) return -1;
    ::mprotect(map, page, PROT_NONE);
#endif
    // All signals, the C library's own too, so none is handled in the child.
    sigset_t all, old;
    sigfillset(&all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, NSIG / 8);
    plan.parent = ::getpid();
    plan.err = 0;
#if PELLUM_START_BY_FORK
    pid_t pid = ::fork();
    if (pid == 0) child_start(&plan);
    int clone_errno = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, NSIG / 8);
    report_w.reset();
    if (pid > 0) {
        // End of file: the program runs (the pipe closed at execve).
        ssize_t got;
        do got = ::read(report_r.fd, &plan.err, sizeof plan.err);
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof plan.err)) plan.err = 0;
    }
#else
    pid_t pid = ::clone(child_start, static_cast<char*>(map) + page + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                        &plan);
    int clone_errno = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, NSIG / 8);
    ::munmap(map, stack_size + page);
#endif
    if (pid < 0) {
        errno = clone_errno;
        return -1;
    }
    if (plan.err != 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        errno = plan.err;
        return -1;
    }
    return pid;
}

// A waited child that was started, and how to end it.
struct Waited {
    pid_t pid = -1;
    bool own_group = false;  // it leads a session, and so a process group
};

// Starts a waited child with `in_fd` and `out_fd`/`err_fd` as its standard
// streams (-1: /dev/null for input unless `inherit_stdin`, ours for the
// others). Its pid is -1 when it did not start, with `res` telling why.
Waited start_waited(const std::string& prog, std::vector<char*>& argv, std::vector<char*>& envp, int in_fd,
                    bool inherit_stdin, int out_fd, int err_fd, const std::string& cwd, RunResult& res) {
    Fd devnull;
    if (in_fd < 0 && !inherit_stdin) {
        devnull.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        in_fd = devnull.fd;
    }
    StartPlan plan;
    // A child that shares our terminal stays in our process group: in a
    // group of its own it would be a background job there, stopped as soon
    // as it reads the terminal (or writes to it under `stty tostop`). Any
    // other child has a session of its own and so no terminal: one that
    // would prompt there fails at once instead of being stopped, and the
    // answer typed for it never goes to someone else.
    plan.own_session = !((in_fd < 0 && ::isatty(0)) || (out_fd < 0 && ::isatty(1)) || (err_fd < 0 && ::isatty(2)));
    plan.prog = prog.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.in_fd = in_fd;
    plan.out_fd = out_fd;
    plan.err_fd = err_fd;
    plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
    Waited child{start_child(plan), plan.own_session};
    if (child.pid < 0) {
        res.spawn_errno = errno;
        if (plan.err == ENOENT || plan.err == EACCES) res.not_found = true;
        else res.spawn_failed = true;
    }
    return child;
}

// Kills a child that has not been reaped (its group too when it leads one)
// and reaps it.
void kill_and_reap(const Waited& child) {
    if (child.own_group) ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    int status;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
}

enum class Look { running, ended, failed };

// True when a child whose stop we have just seen stays stopped. A stop
// that came to us too (Ctrl+Z on the terminal we share, which stops the
// whole foreground group) is no failure: we see the child's stop before
// ours comes, and after `fg` both go on. So it is looked at again for a
// while, counted in looks rather than time, as a stop of ours passes in
// between.
bool stays_stopped(const Waited& child) {
    constexpr int looks = 50;
    for (int i = 0; i < looks; ++i) {
        ::usleep(10 * 1000);
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WCONTINUED | WNOHANG) == 0 && info.si_pid == child.pid)
            return false;
        info = {};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.pid)
            return false;
    }
    return true;
}

// One wait for the child, blocking or not (WNOHANG). A child that stays
// stopped is killed: nothing we do would let it go on, and waiting for its
// end would wait for good. A failed wait (ECHILD when a launcher left
// SIGCHLD ignored and the kernel reaped the child) is a failed run: its
// status was never read, and its pid may already be another process's.
Look look_at(const Waited& child, int options, RunResult& res) {
    int status = 0;
    pid_t w;
    for (;;) {
        do w = ::waitpid(child.pid, &status, options | WUNTRACED);
        while (w < 0 && errno == EINTR);
        if (w <= 0 || !WIFSTOPPED(status)) break;
        if (stays_stopped(child)) {
            res.stop_signal = WSTOPSIG(status);
            kill_and_reap(child);
            return Look::failed;
        }
    }
    if (w == 0) return Look::running;
    if (w < 0) {
        res.wait_failed = true;
        return Look::failed;
    }
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) res.term_signal = WTERMSIG(status);
    return Look::ended;
}

// True (with `res` telling so) when the child has been stopped and stays
// so; it is left unreaped, for kill_and_reap. An exit is not looked at
// here: the end of the output comes first.
bool stopped(const Waited& child, RunResult& res) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WSTOPPED | WNOHANG) != 0 || info.si_pid != child.pid ||
        !stays_stopped(child))
        return false;
    res.stop_signal = info.si_status;
    return true;
}

// True once the child has exited (it stays unreaped, for look_at).
bool has_exited(const Waited& child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

// Output of a child that is not captured, while our log never blocks (a
// daemon): it comes through a pipe we drain, line by line into our own
// log, so a child never waits for a reader of ours. A line longer than the
// bound goes out in pieces of that size.
class LineRelay {
public:
    explicit LineRelay(void (*emit)(std::string_view)) : emit_(emit) {}
    void take(std::string_view chunk) {
        while (!chunk.empty()) {
            const size_t nl = chunk.find('\n');
            const size_t piece = nl == std::string_view::npos ? chunk.size() : nl;
            const size_t room = max_line - pending_.size();
            if (piece > room) {
                pending_.append(chunk.substr(0, room));
                chunk.remove_prefix(room);
                emit_(pending_);
                pending_.clear();
                continue;
            }
            pending_.append(chunk.substr(0, piece));
            if (nl == std::string_view::npos) return;
            emit_(pending_);
            pending_.clear();
            chunk.remove_prefix(nl + 1);
        }
    }
    void finish() {
        if (!pending_.empty()) emit_(pending_);
        pending_.clear();
    }

private:
    static constexpr size_t max_line = 64 * 1024;
    void (*emit_)(std::string_view);
    std::string pending_;
};

// The moment `timeout` after now; a time-out past the clock's range never
// comes.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now))
        return clock::time_point::max();
    return now + timeout;
}

}  // namespace

bool find_program(const std::string& name, std::string* path) {
    std::string p = resolve(name, child_env({}).path);
    if (path) *path = p;
    return !p.empty() && ::access(p.c_str(), X_OK) == 0;
}

std::string RunResult::failure_text(const std::string& program) const {
    if (not_found) return "[Errno 2] No such file or directory: '" + program + "'";
    if (spawn_failed) return std::string("could not start ") + program + ": " + std::strerror(spawn_errno);
    if (timed_out) return "Command '" + program + "' timed out";
    if (output_overflow) return "Command '" + program + "' printed too much";
    if (stop_signal) return "Command '" + program + "' was stopped by signal " + std::to_string(stop_signal);
    if (wait_failed) return "Command '" + program + "' ended unseen: its exit status could not be read";
    if (term_signal) return "Command '" + program + "' died with signal " + std::to_string(term_signal);
    return {};
}

namespace {
// The program path and environment of a waited child; false (with `res`
// telling so) when the program is not found.
bool prepare(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, RunResult& res,
             std::string& prog, ChildEnv& env) {
    env = child_env(extra_env);
    if (!argv.empty()) prog = resolve(argv[0], env.path);
    if (!prog.empty()) return true;
    res.not_found = true;
    if (!argv.empty()) res.spawn_errno = ENOENT;
    return false;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv_in, const RunOptions& opts) {
    RunResult res;
    std::string prog;
    ChildEnv env;
    if (!prepare(argv_in, opts.env, res, prog, env)) return res;
    std::vector<std::string> argv = argv_in;
    auto cargv = cvec(argv);
    auto cenv = cvec(env.entries);

    Fd out_r, out_w, err_r, err_w, in_r, in_w;
    const bool relayed = !opts.capture && logs_never_block();
    LineRelay out_lines(log_line), err_lines(log_error_line);
    if (((opts.capture || relayed) && (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))) ||
        (opts.input && !make_pipe(in_r, in_w))) {
        res.spawn_failed = true;
        res.spawn_errno = errno;
        return res;
    }
    const Waited child = start_waited(prog, cargv, cenv, opts.input ? in_r.fd : -1, opts.inherit_stdin, out_w.fd,
                                      err_w.fd, opts.cwd, res);
    out_w.reset();
    err_w.reset();
    in_r.reset();
    if (child.pid < 0) return res;

    // The input is written as the child takes it, between reads of its
    // output, so a child that answers before it has read everything never
    // blocks us and the time-out holds throughout.
    std::string_view input = opts.input ? std::string_view(*opts.input) : std::string_view();
    if (in_w.fd >= 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
        if (input.empty()) in_w.reset();
    }

    using clock = std::chrono::steady_clock;
    const auto deadline = opts.timeout ? deadline_after(*opts.timeout) : clock::time_point::max();
    // The output ends with the child, so a stopped one is looked for while
    // it is read, when nothing comes, more seldom the longer nothing comes
    // (a screen locker runs for hours). Its exit is told by a pidfd (or
    // looked for at that pace): what a process it left behind still writes
    // to its output is read for a grace, then the run ends with the child's
    // own status.
    constexpr int first_stop_check_ms = 100, last_stop_check_ms = 3200;
    constexpr auto after_exit_grace = std::chrono::milliseconds(200);
    int stop_check_ms = first_stop_check_ms;
    Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    std::optional<clock::time_point> output_until;
    char buf[65536];
    while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
        pollfd fds[4];
        Fd* owners[4];
        nfds_t nfds = 0;
        for (Fd* f : {&out_r, &err_r}) {
            if (f->fd < 0) continue;
            fds[nfds] = {f->fd, POLLIN, 0};
            owners[nfds++] = f;
        }
        if (in_w.fd >= 0) {
            fds[nfds] = {in_w.fd, POLLOUT, 0};
            owners[nfds++] = &in_w;
        }
        if (exit_fd.fd >= 0 && !output_until) {
            fds[nfds] = {exit_fd.fd, POLLIN, 0};
            owners[nfds++] = &exit_fd;
        }
        const auto now = clock::now();
        auto left = std::chrono::ceil<std::chrono::milliseconds>((output_until ? *output_until : deadline) - now).count();
        if (left <= 0) {
            res.timed_out = !output_until;
            break;
        }
        const int wait_ms = static_cast<int>(std::min<long long>(left, stop_check_ms));
        int r = ::poll(fds, nfds, wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) {
            if (stopped(child, res)) break;
            if (exit_fd.fd < 0 && !output_until && has_exited(child)) output_until = clock::now() + after_exit_grace;
            stop_check_ms = std::min(stop_check_ms * 2, last_stop_check_ms);
            continue;
        }
        stop_check_ms = first_stop_check_ms;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (!fds[i].revents) continue;
            Fd& f = *owners[i];
            if (&f == &exit_fd) {
                output_until = clock::now() + after_exit_grace;
                continue;
            }
            if (&f == &in_w) {
                ssize_t w = ::write(f.fd, input.data(), input.size());
                if (w > 0) input.remove_prefix(static_cast<size_t>(w));
                // A child that closed its input takes no more (EPIPE).
                if (input.empty() || (w < 0 && errno != EINTR && errno != EAGAIN)) f.reset();
                continue;
            }
            std::string& dst = (&f == &out_r) ? res.out : res.err;
            ssize_t got = ::read(f.fd, buf, sizeof buf);
            if (got > 0 && relayed) (&f == &out_r ? out_lines : err_lines).take({buf, static_cast<size_t>(got)});
            else if (got > 0) dst.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) f.reset();
            if (dst.size() > opts.max_output) {
                res.output_overflow = true;
                dst.resize(opts.max_output);
            }
        }
        if (res.output_overflow) break;
    }
    in_w.reset();
    out_lines.finish();
    err_lines.finish();

    if (!res.timed_out && !res.output_overflow && !res.stop_signal) {
        if (!opts.timeout) {
            look_at(child, 0, res);
            return res;
        }
        for (;;) {
            const Look l = look_at(child, WNOHANG, res);
            if (l != Look::running) return res;
            if (clock::now() >= deadline) break;
            ::usleep(2000);
        }
        res.timed_out = true;
    }
    kill_and_reap(child);
    return res;
}

RunResult run_lines(const std::vector<std::string>& argv_in, const std::function<void(std::string_view)>& on_line,
                    std::size_t max_line, const std::function<void()>& on_dropped) {
    RunResult res;
    std::string prog;
    ChildEnv env;
    if (!prepare(argv_in, {}, res, prog, env)) return res;
    std::vector<std::string> argv = argv_in;
    auto cargv = cvec(argv);
    auto cenv = cvec(env.entries);
    Fd out_r, out_w;
    if (!make_pipe(out_r, out_w)) {
        res.spawn_failed = true;
        res.spawn_errno = errno;
        return res;
    }
    const Waited child = start_waited(prog, cargv, cenv, -1, false, out_w.fd, -1, {}, res);
    out_w.reset();
    if (child.pid < 0) return res;
    // Line ends are looked for only in what each read brought, so a long
    // line costs its length once; one past `max_line` is skipped to its end.
    std::string pending;
    bool skipping = false;
    char buf[4096];
    try {
        for (;;) {
            ssize_t got = ::read(out_r.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            std::string_view chunk(buf, static_cast<size_t>(got));
            while (!chunk.empty()) {
                const size_t nl = chunk.find('\n');
                const std::string_view piece = chunk.substr(0, nl);
                if (!skipping && pending.size() + piece.size() > max_line) {
                    skipping = true;
                    pending.clear();
                    if (on_dropped) on_dropped();
                }
                if (!skipping) pending.append(piece);
                if (nl == std::string_view::npos) break;
                chunk.remove_prefix(nl + 1);
                if (!skipping) on_line(pending);
                pending.clear();
                skipping = false;
            }
        }
        if (!pending.empty() && !skipping) on_line(pending);
    } catch (...) {
        out_r.reset();
        kill_and_reap(child);
        throw;
    }
    out_r.reset();
    look_at(child, 0, res);
    return res;
}

int spawn_unwatched(const std::vector<std::string>& argv_in, const std::vector<std::string>& env) {
    if (argv_in.empty()) {
        errno = ENOENT;
        return -1;
    }
    ChildEnv child = child_env(env);
    std::string prog = resolve(argv_in[0], child.path);
    if (prog.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> argv = argv_in;
    auto cargv = cvec(argv);
    auto cenv = cvec(child.entries);
    StartPlan plan;
    plan.prog = prog.c_str();
    plan.argv = cargv.data();
    plan.envp = cenv.data();
    plan.detached = true;
    return start_child(plan);
}

int spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pid = spawn_unwatched(argv, env);
    if (pid > 0) g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    return pid;
}

}  // namespace pellum
