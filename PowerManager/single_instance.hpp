#pragma once
// The single-instance rule: an exclusive lock held for the life of the
// process, and another process that is this program by name.
#include <chrono>
#include <string>
#include <vector>

namespace pellum::pm {

// True when a process's name (its comm) or the base name of its argv[0] is
// exactly `program`; never a substring, so a `pellum-pm-caffeine` or an
// editor opened on a file named pellum-pm does not count.
bool is_program(const std::string& program, const std::string& comm, const std::vector<std::string>& argv);

// Walks /proc (or `proc_dir`) for another live process that is `program`.
// Processes without a command line (kernel threads), zombies and processes
// that vanish or deny access while asked are passed over.
bool another_instance_running(const std::string& program, const std::string& proc_dir = "/proc");

// With the lock held, every other instance that takes it finds it taken and
// ends, half-started as it may be when seen; only one that runs without the
// lock stays. True when another instance is still there after `wait`.
// (Start times cannot tell them apart: a program started with `exec` from a
// shell carries the shell's.)
bool instance_stays(const std::string& program, std::chrono::milliseconds wait,
                    const std::string& proc_dir = "/proc");

enum class InstanceLock {
    taken,        // ours until the process ends
    held,         // another process holds it
    unavailable,  // cannot be made or opened: only the process table decides
};
// flock on `path` (made when missing, 0600, never through a link). The
// descriptor is kept open, never closed, so the lock lasts as long as the
// process. `why` gets the system's reason when unavailable.
InstanceLock take_instance_lock(const std::string& path, std::string* why = nullptr);
// PROGRAM.lock in $XDG_RUNTIME_DIR, else in ~/.cache.
std::string instance_lock_path(const std::string& program);

}  // namespace pellum::pm
