/*
 * Runs the tests' helper programs as child processes and reads back what they leave in files.
 * Background forks, redirects and reaps one child, and the buses, the mocks and the daemon each
 * own such children. PrivateBuses has to be built first, because it exports the bus addresses that
 * gdbus and later children inherit. Buses and mocks wait in their constructors until the peer is
 * up; Daemon does not, so its callers wait for an output line.
 */
#include "pm_test_support.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/process.hpp"

extern char** environ;

namespace pellum::test {

Background::Background(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path,
                       const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& add : env) {
        // Entries apply in order, so a later one for the same name wins. The "=" kept in the key
        // makes the match exact: "PATH=/x" gives "PATH=", which leaves "PATH_INFO=..." alone.
        const size_t eq = add.find('=');
        const std::string key = (eq == std::string::npos ? add : add.substr(0, eq)) + "=";
        std::erase_if(envs, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        if (eq != std::string::npos) envs.push_back(add);  // a bare NAME only removes
    }
    // These arrays point into argv and envs, so they are filled once envs has stopped growing, and
    // before the fork, so that the child need not allocate for them.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child leads its own process group, so stop() can reach its descendants through the
    // negative pid. execvpe searches the PATH of this process; a PATH in env affects only the
    // program started. A failed exec shows up as exit code 127.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
}

Background::~Background() { stop(); }

void Background::stop() {
    // A reaped pid may be reused by the system, so the flag keeps a later stop() or the destructor
    // from signalling a stranger.
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGTERM);
    // Negative means time-out: exit codes start at 0 and a death by signal gives 128 plus its
    // number, 143 for SIGTERM.
    if (wait_exit(std::chrono::seconds(5)) < 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

int Background::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, also after the last sleep, so one that comes true
    // during that sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Both daemons read the session configuration, even the one that plays the system bus, because its
// policy lets ordinary clients own names. The environment changes only after both sockets exist.
PrivateBuses::PrivateBuses() {
    session_address_ = "unix:path=" + dir_ / "session";
    system_address_ = "unix:path=" + dir_ / "system";
    const std::string conf = "/usr/share/dbus-1/session.conf";
    session_ = std::make_unique<Background>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + conf, "--nofork", "--address=" + session_address_},
        dir_ / "session.out", dir_ / "session.err");
    system_ = std::make_unique<Background>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + conf, "--nofork", "--address=" + system_address_},
        dir_ / "system.out", dir_ / "system.err");
    if (!wait_until([&] { return exists(dir_ / "session") && exists(dir_ / "system"); }))
        throw std::runtime_error("the private buses did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session_address_.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system_address_.c_str(), 1);
}

std::string gdbus(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"gdbus"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.timeout = std::chrono::seconds(30);
    RunResult r = run(argv, o);
    if (!r.ok()) throw std::runtime_error("gdbus failed: " + r.err);
    return r.out;
}

bool wait_for_name(const std::string& bus, const std::string& name, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            // While the bus is not reachable yet gdbus() throws, which counts as "not yet". A good
            // reply prints as "(true,)" or "(false,)".
            try {
                return gdbus({"call", "--" + bus, "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                              "org.freedesktop.DBus.NameHasOwner", name})
                           .find("true") != std::string::npos;
            } catch (...) {
                return false;
            }
        },
        timeout);
}

int DbusMock::pid() const { return proc_->pid(); }

DbusMock::DbusMock(std::vector<std::string> argv, const std::string& wait_bus, const std::string& wait_name)
    : dir_(std::make_unique<TempDir>()) {
    // Index 3 puts the log option right after "python3 -m dbusmock" and before dbusmock's other
    // arguments, so argv has to start with those three words.
    argv.insert(argv.begin() + 3, {"-l", dir_->path() + "/calls.log"});
    proc_ = std::make_unique<Background>(argv, dir_->path() + "/out", dir_->path() + "/err");
    if (!wait_for_name(wait_bus, wait_name))
        throw std::runtime_error("dbusmock did not start: " + read_text(dir_->path() + "/err"));
}

// The system flag only selects the bus on which the name is awaited; it is not passed on, so it
// has to agree with the bus the template uses.
DbusMock DbusMock::from_template(const std::string& name, bool system) {
    const std::string owned = name == "logind" ? "org.freedesktop.login1" : "org.freedesktop.Notifications";
    return DbusMock({"/usr/bin/python3", "-m", "dbusmock", "--template", name}, system ? "system" : "session", owned);
}

DbusMock DbusMock::object(const std::string& bus_name, const std::string& path, const std::string& interface) {
    return DbusMock({"/usr/bin/python3", "-m", "dbusmock", "--session", bus_name, path, interface}, "session",
                    bus_name);
}

FakeBacklight::FakeBacklight(StubDir& stubs, int raw_level) {
    write_text(dir_ / "backlight/fake/brightness", std::to_string(raw_level) + "\n");
    write_text(dir_ / "backlight/fake/max_brightness", "1000\n");
    log_dir_ = stubs.path();
    const std::string wrapper = stubs.path() + "/light";
    stubs.remove("light");  // never write through a stand-in's link
    // The run is logged before the lines are counted, so an order for call 3 fires during the
    // third run. That extra light is called by its full path, past the wrapper, and leaves no log
    // line. The real exit code is kept in rc, so the logging does not change what the caller sees.
    write_text(wrapper,
               "#!/bin/sh\n"
               "echo \"$*\" >>'" + log_dir_ + "/light.log'\n"
               "if [ -f '" + log_dir_ + "/someone' ] && read n level <'" + log_dir_ + "/someone' && "
               "[ \"$(wc -l <'" + log_dir_ + "/light.log')\" -eq \"$n\" ]; then /usr/bin/light -S \"$level\"; fi\n"
               "/usr/bin/light \"$@\"; rc=$?\n"
               "if [ \"$1\" = -S ]; then cat /sys/class/backlight/fake/brightness >>'" + log_dir_ + "/levels.log'; "
               "echo >>'" + log_dir_ + "/levels.log'; fi\n"
               "exit $rc\n");
    ::chmod(wrapper.c_str(), 0755);
}

// The pair (3, "40") is stored as "3 40". The level goes to light -S, so it is a percentage,
// unlike the constructor's raw level.
void FakeBacklight::someone_sets(int call, const std::string& level) {
    write_text(log_dir_ + "/someone", std::to_string(call) + " " + level + "\n");
}

std::string FakeBacklight::brightness() const { return read_text(dir_ / "backlight/fake/brightness"); }

namespace {
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}
}  // namespace

std::vector<std::string> FakeBacklight::light_calls() const { return lines_of(read_text(log_dir_ + "/light.log")); }
std::vector<std::string> FakeBacklight::levels() const { return lines_of(read_text(log_dir_ + "/levels.log")); }

int count_lines(const std::string& text, const std::string& line) {
    int n = 0;
    for (const auto& l : lines_of(text)) n += l == line ? 1 : 0;
    return n;
}

std::vector<std::string> own_namespaces(const std::string& scratch, const std::vector<std::string>& mounts) {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw || !pw->pw_dir) throw std::runtime_error("no home in the user database");
    const std::string userhome = scratch + "/userhome";
    ::mkdir(userhome.c_str(), 0700);
    // With -p only unshare's child enters the new PID namespace, as pid 1, hence -f. --kill-child
    // ends that child with unshare, and the kernel then kills the rest of the namespace. Callers
    // append their command after "--".
    std::vector<std::string> argv{"unshare", "-p", "-f", "--mount-proc", "--kill-child",
                                  source_dir() + "/tests/harness/with-mounts",
                                  userhome + ":" + std::string(pw->pw_dir) + "/.cache"};
    argv.insert(argv.end(), mounts.begin(), mounts.end());
    argv.push_back("--");
    return argv;
}

Daemon::Daemon(const std::string& sys_class_dir, const std::vector<std::string>& env,
               const std::vector<std::string>& runner, const std::string& out_path) {
    std::vector<std::string> argv =
        own_namespaces(dir_.path(), sys_class_dir.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{sys_class_dir + ":/sys/class"});
    argv.insert(argv.end(), runner.begin(), runner.end());
    argv.push_back(bin_dir() + "/pellum-pm");
    // Its runtime lock in a folder of its own, so daemons of tests running
    // at once never meet there; `env` may name another. (The user's own lock
    // is in a home of its own too: own_namespaces.)
    std::vector<std::string> all{"XDG_RUNTIME_DIR=" + dir_.path()};
    // Background applies entries in order, so an XDG_RUNTIME_DIR in env replaces the one above.
    all.insert(all.end(), env.begin(), env.end());
    proc_ = std::make_unique<Background>(argv, out_path.empty() ? dir_ / "out" : out_path, dir_ / "err", all);
}

int Daemon::program_pid() const { return find_process("pellum-pm"); }

namespace {
bool is_named(int pid, const std::string& name, bool script) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // The kernel cuts comm to 15 characters, so a longer name never matches here.
    if (!script) return read_text(dir + "/comm") == name + "\n";
    const std::string cmdline = read_text(dir + "/cmdline");
    // Arguments are separated by NUL bytes: python3, /opt/tool, -v yields "/opt/tool" and then
    // "tool". Without a slash, npos + 1 wraps to 0 and keeps the whole argument.
    const size_t first = cmdline.find('\0');
    if (first == std::string::npos) return false;
    const std::string arg = cmdline.substr(first + 1, cmdline.find('\0', first + 1) - first - 1);
    return arg.substr(arg.rfind('/') + 1) == name;
}
}  // namespace

int Daemon::find_process(const std::string& name, bool script) const {
    // Down the tree of children from the namespace's starter.
    std::vector<int> todo{proc_->pid()};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        // The name may itself hold ") ", so the last one counts; the state follows two characters
        // on, index 7 in "42 (x) Z 1". A zombie keeps its comm and would otherwise pass as live.
        const size_t end = stat.rfind(") ");
        const bool zombie = end != std::string::npos && stat.compare(end + 2, 1, "Z") == 0;
        if (!zombie && is_named(pid, name, script)) return pid;
        // Each thread's own children (a worker thread may have started one).
        std::error_code ec;
        // With ec, a process that has ended meanwhile gives an empty walk, not an exception.
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::istringstream children(read_text(task.path().string() + "/children"));
            for (int child; children >> child;) todo.push_back(child);
        }
    }
    return -1;
}

double cpu_seconds(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');  // the name may hold blanks
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    // The text after the name begins with the state, field 3 of stat. At 100 ticks a second, utime
    // 250 and stime 50 give 3.0 seconds.
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Counts from the start of the output, so waiting for a second occurrence takes n = 2, not another
// call with 1.
bool Daemon::wait_line(const std::string& line, int n, std::chrono::milliseconds timeout) {
    return wait_until([&] { return count(line) >= n; }, timeout);
}

int Daemon::count(const std::string& line) const { return count_lines(out(), line); }

}  // namespace pellum::test
