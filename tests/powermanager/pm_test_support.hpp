#pragma once
// Peers for the power manager's tests: private session and system buses,
// python3-dbusmock services on them, a fake backlight for the real `light`,
// and the daemon itself run in private PID and mount namespaces (its
// single-instance rule then sees only its own namespace, and /sys/class
// holds only the fake backlight).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace pellum::test {

// A program running in the background, its output in files; ended (SIGTERM,
// then SIGKILL) and reaped at destruction. `env` entries are laid over ours;
// a bare "NAME" removes NAME.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path,
               const std::vector<std::string>& env = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    int pid() const { return pid_; }
    // Waits for the exit; its status, or -1 on time-out.
    int wait_exit(std::chrono::milliseconds timeout);
    void stop();

private:
    int pid_ = -1;
    bool reaped_ = false;
};

// A private session bus and a private "system" bus, both addresses put in
// this process's environment (and so inherited by every child).
class PrivateBuses {
public:
    PrivateBuses();
    const std::string& session_address() const { return session_address_; }
    const std::string& system_address() const { return system_address_; }

private:
    TempDir dir_;
    std::string session_address_, system_address_;
    std::unique_ptr<Background> session_, system_;
};

// Waits until `name` is owned on the bus ("session" or "system").
bool wait_for_name(const std::string& bus, const std::string& name,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A python3-dbusmock service: a template ("logind", "notification_daemon")
// or a plain named object. Its call log is log().
class DbusMock {
public:
    static DbusMock from_template(const std::string& name, bool system);
    static DbusMock object(const std::string& bus_name, const std::string& path, const std::string& interface);
    DbusMock(DbusMock&&) = default;
    std::string log() const { return read_text(dir_->path() + "/calls.log"); }
    int pid() const;  // the service's process (to stop it, say)

private:
    DbusMock(std::vector<std::string> argv, const std::string& wait_bus, const std::string& wait_name);
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Background> proc_;
};

// gdbus with the arguments; its output (stdout), throwing on failure.
std::string gdbus(const std::vector<std::string>& args);

// A fake backlight laid over /sys/class: backlight/fake with the given
// raw level of 1000, and a `light` wrapper (first on PATH through `stubs`)
// that runs the real /usr/bin/light, logs each argument list to light.log
// and, after each -S, the brightness file's content to levels.log.
class FakeBacklight {
public:
    FakeBacklight(StubDir& stubs, int raw_level);
    const std::string& dir() const { return dir_.path(); }  // the folder laid over /sys/class
    std::string brightness() const;                         // raw file content as written
    std::vector<std::string> light_calls() const;           // "-G", "-S 77.2", ...
    std::vector<std::string> levels() const;                // raw file after each -S
    // Another program (the panel's slider, say) writes `level` right before
    // the `call`-th run of `light` (counted from 1 in light_calls()).
    void someone_sets(int call, const std::string& level);

private:
    TempDir dir_;
    std::string log_dir_;
};

// pellum-pm run in its own PID and mount namespaces (own_namespaces) with
// `backlight` over /sys/class; its standard output and error in files. `env` entries are laid
// over ours ("NAME" alone removes NAME); `runner` goes before the program
// (setpriv to run it as another user, say).
class Daemon {
public:
    // `out_path`, when given, takes standard output in place of the
    // daemon's own file (a FIFO, say; out() then reads nothing useful).
    explicit Daemon(const std::string& sys_class_dir = "", const std::vector<std::string>& env = {},
                    const std::vector<std::string>& runner = {}, const std::string& out_path = "");
    std::string out() const { return read_text(dir_ / "out"); }
    std::string err() const { return read_text(dir_ / "err"); }
    // Waits until standard output holds `line` as a whole line `count` times.
    bool wait_line(const std::string& line, int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    int count(const std::string& line) const;
    int wait_exit(std::chrono::milliseconds timeout) { return proc_->wait_exit(timeout); }
    // The pid of pellum-pm itself (unshare's child, the first process of its
    // PID namespace), as this process sees it; -1 when there is none.
    int program_pid() const;
    // The first live process in its namespace named `name` (its comm or,
    // for a `script` run by its interpreter, the base name of argv[1]), as
    // this process sees it; -1 when there is none.
    int find_process(const std::string& name, bool script = false) const;

private:
    TempDir dir_;
    std::unique_ptr<Background> proc_;
};

// The start of a command line that runs the rest in PID and mount namespaces
// of its own, with the folder `scratch`/userhome (made here) laid over
// `.cache` of the user database's home, where the daemon keeps the user's
// own instance lock (daemons of tests running at once never meet there, nor
// one running on the machine), and each of `mounts` ("SRC:DST") laid as
// well. Only that folder: the home itself may hold this tree (a clone
// under /root).
std::vector<std::string> own_namespaces(const std::string& scratch, const std::vector<std::string>& mounts = {});

int count_lines(const std::string& text, const std::string& line);
// CPU time (user and system) a process has used so far, in seconds.
double cpu_seconds(int pid);
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace pellum::test
