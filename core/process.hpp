#pragma once
// Running outside commands: always an argument vector, never a shell.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellum {

struct RunOptions {
    // Kill (SIGKILL to the child's process group) and reap once this passes.
    std::optional<std::chrono::milliseconds> timeout;
    // Captured output is returned; otherwise the child inherits our streams.
    bool capture = true;
    // Extra environment entries ("NAME=value") laid over ours.
    std::vector<std::string> env;
    // Text written to the child's standard input (closed afterwards).
    std::optional<std::string> input;
    // Working directory for the child; empty keeps ours.
    std::string cwd;
};

struct RunResult {
    bool not_found = false;   // no such program on PATH (or not executable)
    bool spawn_failed = false; // fork/exec failed for another reason
    bool timed_out = false;    // killed after the time-out
    int exit_code = -1;        // valid when exited()
    int term_signal = 0;       // signal that ended the child, if any
    int spawn_errno = 0;
    std::string out;
    std::string err;

    bool exited() const { return !not_found && !spawn_failed && !timed_out && term_signal == 0; }
    bool ok() const { return exited() && exit_code == 0; }
    // A short English description of why the run failed ("" when it exited).
    std::string failure_text(const std::string& program) const;
};

// Runs argv[0] (searched on PATH) to completion.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Starts a long-running program without waiting for it; the child is reaped
// by a GLib child watch when a main loop runs, else left to init on our exit.
// Returns the pid, or -1 with errno set (ENOENT when not found).
int spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// As spawn_detached, but no child watch is installed: the caller reaps the
// child (see ChildProcess, which keeps such a handle).
int spawn_unwatched(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// True when `name` resolves to an executable through PATH.
bool find_program(const std::string& name, std::string* path = nullptr);

}  // namespace pellum
