#pragma once
// Makes thread starts fail as they do under a thread limit (EAGAIN), for
// the tests of what a feature does when its worker cannot start.
//
// Only threads started through std::thread fail: GLib's and GTK's own
// threads start as usual. In a test program, link `pellum-thread-faults`
// and call fail_std_thread_starts(). For a whole program, preload
// `libpellum-thread-faults-preload.so` (LD_PRELOAD) and set
// PELLUM_FAIL_THREADS_FILE to a path: each time that file exists when a
// std::thread starts, the file is removed and that one start fails.
namespace pellum::test {

// The next `n` std::thread starts of this process fail with EAGAIN.
void fail_std_thread_starts(int n);
// How many of those are still to come.
int pending_std_thread_failures();

}  // namespace pellum::test
