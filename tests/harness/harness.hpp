#pragma once
// Test harness: a temporary HOME per test, PATH stand-ins that log their
// calls, and helpers to drive the GLib main loop from a test.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace pellum::test {

// Paths given to CTest through the environment.
std::string source_dir();
std::string build_dir();
std::string bin_dir();  // build_dir()/bin

// A fresh temporary directory, removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Points HOME at a fresh temporary directory for the object's lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }

private:
    TempDir dir_;
    std::string old_home_;
    bool had_home_ = false;
};

// A folder of PATH stand-ins put first on PATH for the object's lifetime.
// Each stand-in logs its call and answers from the fixtures set here.
class StubDir {
public:
    // `commands` are linked to the logging stand-in. Unless `keep_path` is
    // true, PATH becomes only this folder plus the system's coreutils
    // directories, so an unlisted command counts as not found.
    explicit StubDir(const std::vector<std::string>& commands = {}, bool keep_path = true);
    ~StubDir();
    void add(const std::string& command);
    void answer(const std::string& command, const std::string& out, int rc = 0, const std::string& err = "");
    void script(const std::string& command, const std::string& body);  // NAME.sh, sourced with "$@"
    void sleep(const std::string& command, double seconds);
    void kill_with(const std::string& command, const std::string& signal);
    void remove(const std::string& command);  // the command is then not found
    // Each call as its argument vector, the command name first.
    std::vector<std::vector<std::string>> calls() const;
    std::vector<std::vector<std::string>> calls_of(const std::string& command) const;
    const std::string& path() const { return dir_.path(); }
    std::vector<std::string> env() const;  // PATH=... and PELLUM_STUB_DIR=... for a child

private:
    TempDir dir_;
    std::string old_path_;
    std::string new_path_;
};

std::string read_text(const std::string& path);        // "" when missing
void write_text(const std::string& path, const std::string& text);
bool exists(const std::string& path);

// Runs the main loop until `done()` or the time-out; returns done().
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs pending main-loop events for a while.
void iterate_for(std::chrono::milliseconds span);
// This process's resident memory in KiB, after handing the allocator's free
// pages back (freed memory its arenas still hold would count until trimmed;
// what a leak holds stays).
long resident_kib();

// Initialises GTK once for the process (tests run under with-xvfb).
void init_gtk();

// For a forked child: a write that would take a file past `bytes` raises
// SIGXFSZ, handled by `on_limit` before that write returns, so a test can
// act in the middle of a file write, every time at the same point.
void interrupt_writes_past(std::size_t bytes, void (*on_limit)(int));

}  // namespace pellum::test
