#pragma once
// The one way a worker thread hands work to the main loop, and the error
// boundary every callback, timer and thread body runs inside.
#include <functional>
#include <string_view>

namespace pellum {

// Runs `fn` once on the default main context (GLib idle, default priority).
// Safe from any thread. The closure runs inside guarded().
void post_to_main(std::function<void()> fn);

// Runs `fn`; an exception is reported on standard error (prefixed by
// `where` when given) and swallowed so the loop or thread goes on.
void guarded(std::string_view where, const std::function<void()>& fn) noexcept;

// Makes every exception that leaves a glibmm/gtkmm signal handler, timer or
// idle slot a reported error (standard error) instead of a fatal one, so a
// failing handler ends only itself and the loop goes on.
void install_loop_exception_boundary();

// Starts a detached worker thread whose body runs inside guarded().
void run_worker(std::string_view name, std::function<void()> fn);

}  // namespace pellum
