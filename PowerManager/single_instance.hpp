#pragma once
// The single-instance rule: another process that is this program by name.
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

}  // namespace pellum::pm
