#pragma once
// Running outside commands: always an argument vector, never a shell.
#include <chrono>
#include <cstddef>
#include <limits>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum {

struct RunOptions {
    // Kill (SIGKILL to the child, and to its process group when it leads
    // one) and reap once this passes.
    std::optional<std::chrono::milliseconds> timeout;
    // Captured output is returned; otherwise the child inherits our streams,
    // or, once our log never blocks (a daemon, core/log.hpp), writes to
    // pipes we drain into our log line by line, so it never waits for a
    // reader of ours.
    bool capture = true;
    // Extra environment entries ("NAME=value") laid over a copy of ours
    // (taken under the environment lock, core/environment.hpp).
    std::vector<std::string> env;
    // Text written to the child's standard input (closed afterwards).
    std::optional<std::string> input;
    // Without `input`: the child reads our standard input instead of /dev/null.
    bool inherit_stdin = false;
    // Working directory for the child; empty keeps ours.
    std::string cwd;
    // Captured output past this many bytes (either stream) ends the run: the
    // child is killed, the result tells `output_overflow` and holds the
    // output cut at this bound.
    std::size_t max_output = std::numeric_limits<std::size_t>::max();
};

struct RunResult {
    bool not_found = false;   // no such program on PATH (or not executable)
    bool spawn_failed = false; // the start failed for another reason
    bool timed_out = false;    // killed after the time-out
    bool output_overflow = false; // killed for printing more than max_output
    bool wait_failed = false;  // its end was never learned (waitpid failed)
    int stop_signal = 0;       // stopped by this signal, then killed
    int exit_code = -1;        // valid when exited()
    int term_signal = 0;       // signal that ended the child, if any
    int spawn_errno = 0;
    std::string out;
    std::string err;

    bool exited() const { return !incomplete() && term_signal == 0; }
    bool ok() const { return exited() && exit_code == 0; }
    // No whole output or no known end: the program did not start, was
    // killed at its time-out, for printing too much or once it was stopped,
    // or its end could not be waited for. (One that ended by a signal of its
    // own still printed what it printed.)
    bool incomplete() const {
        return not_found || spawn_failed || timed_out || output_overflow || wait_failed || stop_signal != 0;
    }
    // A short English description of why the run failed ("" when it exited).
    std::string failure_text(const std::string& program) const;
};

// Runs argv[0] (searched on PATH) to completion. The child keeps only
// descriptors 0 to 2; its input is fed while its output is read, so the
// time-out holds whatever the child does. It leads a session of its own,
// without a terminal, unless a standard stream it shares with us is a
// terminal (there it stays in our process group, as a foreground job
// would). A child that stays stopped (SIGSTOP) is killed and the run fails;
// a stop that stopped us too (Ctrl+Z) is waited out. Once the child has
// exited, output that a process it left behind still writes is read for a
// short grace, and the run ends with the child's own status.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Starts a long-running program without waiting for it; the child is reaped
// by a GLib child watch when a main loop runs, else left to init on our exit.
// Returns the pid, or -1 with errno set (ENOENT when not found).
int spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs argv[0] with its standard output on a pipe and calls `on_line` with
// each line as it arrives (line end removed), for programs that report
// events for as long as they run. Standard error is inherited. Returns once
// the output has ended and the child is reaped; the result's `out` and `err`
// stay empty. An exception from `on_line` kills the child and passes on.
// A line longer than `max_line` bytes is never gathered: it is dropped and
// `on_dropped` (when given) is called once for it.
RunResult run_lines(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& on_line,
                    std::size_t max_line = std::numeric_limits<std::size_t>::max(),
                    const std::function<void()>& on_dropped = {});

// As spawn_detached, but no child watch is installed: the caller reaps the
// child (see ChildProcess, which keeps such a handle).
int spawn_unwatched(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// True when `name` resolves to an executable through PATH.
bool find_program(const std::string& name, std::string* path = nullptr);

}  // namespace pellum
