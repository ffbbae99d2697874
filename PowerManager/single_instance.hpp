#pragma once
// The single-instance rule: an exclusive lock held for the life of the
// process, and another process that is this program by name.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace pellum::pm {

// True when a process's name (its comm) or the base name of its argv[0] is
// exactly `program`; never a substring, so a `pellum-pm-caffeine` or an
// editor opened on a file named pellum-pm does not count.
bool is_program(const std::string& program, const std::string& comm, const std::vector<std::string>& argv);

// Walks /proc (or `proc_dir`) for another live process that is `program`
// and runs for the user `uid` (its real user id). Processes of other users,
// without a command line (kernel threads), zombies and processes that vanish
// or deny access while asked are passed over.
bool another_instance_running(const std::string& program, const std::string& proc_dir = "/proc",
                              uid_t uid = ::getuid());

// With the lock held, every other instance that takes it finds it taken and
// ends, half-started as it may be when seen; only one that runs without the
// lock stays. True when another instance is still there after `wait`.
// (Start times cannot tell them apart: a program started with `exec` from a
// shell carries the shell's.)
bool instance_stays(const std::string& program, std::chrono::milliseconds wait,
                    const std::string& proc_dir = "/proc", uid_t uid = ::getuid());

enum class InstanceLock {
    taken,        // ours until the process ends
    held,         // another process holds it
    unavailable,  // cannot be made or opened here
};
// flock on `path` (made when missing, 0600, never through a link). The
// descriptor is kept open, never closed, so the lock lasts as long as the
// process. `why` gets the system's reason when unavailable.
InstanceLock take_instance_lock(const std::string& path, std::string* why = nullptr);

// A place a lock was tried in and could not be taken, and why.
struct LockFailure {
    std::string path, why;
};

// The home folder the user database gives this user: the same for every
// instance of the user, whatever HOME says. Empty when there is none.
std::string user_home();

// The user's own lock, the same for every instance of the user whatever its
// environment says of a runtime folder or a home: PROGRAM.lock in
// `home`/.cache (the user database's home; skipped when empty), else in the
// folder PROGRAM-UID under `tmp_root` (made 0700; taken only when it is a
// folder, not a link, owned by us and closed to everyone else, since anyone
// may make names in /tmp). Each place that fails goes to `failures`.
InstanceLock take_user_lock(const std::string& program, const std::string& home,
                            std::vector<LockFailure>& failures, const std::string& tmp_root = "/tmp");

struct InstanceClaim {
    bool another_runs = false;
    // This process holds the user's own lock: no other instance of the user
    // can be running start-up beside it.
    bool user_lock = false;
    // Where no lock at all could be taken (empty when one was).
    std::vector<LockFailure> failures;
};
// The whole rule. The lock in $XDG_RUNTIME_DIR when it is set, then the
// user's own lock as well (two instances with different runtime folders or
// homes, or one without, still meet there); either held elsewhere means
// another instance. With a lock taken, another instance of the user counts
// only when it is still in the process table after `wait`; with none, the
// table alone decides.
InstanceClaim claim_instance(const std::string& program, std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace pellum::pm
