#pragma once
// What a program fixes first in its main, before any thread or child: a
// launcher may hand us states that would break the process runner.
#include <initializer_list>

namespace pellum {

// SIGCHLD back to its default (an ignored SIGCHLD survives execve and makes
// the kernel reap our children before we can read their status), no signal
// blocked but `keep_blocked`, those the program itself blocked before (a
// blocked signal survives execve too: SIGTERM would never end us), and
// /dev/null opened on any of descriptors 0, 1 and 2 that is closed (else the
// next pipe or file we open lands there and a child takes it for its
// standard stream).
void normalize_process_start(std::initializer_list<int> keep_blocked = {});

}  // namespace pellum
