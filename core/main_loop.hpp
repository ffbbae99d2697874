#pragma once
// The one way a worker thread hands work to the main loop, and the error
// boundary every callback, timer and thread body runs inside.
#include <functional>
#include <memory>
#include <string_view>

namespace pellum {

// Runs `fn` once on the default main context (GLib idle, default priority).
// Safe from any thread. The closure runs inside guarded().
void post_to_main(std::function<void()> fn);

// A page's lifetime as workers see it: the page holds the only owning
// pointer; a posted closure runs only while the page still holds it.
using AliveToken = std::shared_ptr<const bool>;
inline AliveToken make_alive_token() { return std::make_shared<const bool>(true); }

// As post_to_main(fn), but the closure is dropped unrun when the owner of
// `alive` has gone by the time the main loop reaches it.
void post_to_main(std::weak_ptr<const bool> alive, std::function<void()> fn);

// Runs `fn`; an exception is reported on standard error (prefixed by
// `where` when given) and swallowed so the loop or thread goes on.
void guarded(std::string_view where, const std::function<void()>& fn) noexcept;

// Makes every exception that leaves a glibmm/gtkmm signal handler, timer or
// idle slot a reported error (standard error) instead of a fatal one, so a
// failing handler ends only itself and the loop goes on.
void install_loop_exception_boundary();

// Ends the process from inside the loop with `status`: flushes the C and
// C++ streams, then leaves without static destructors or atexit handlers,
// which would tear down what detached workers may still be using.
[[noreturn]] void end_process(int status);

// Starts a detached worker thread whose body runs inside guarded().
// Returns false, after one line on standard error, when the thread cannot
// be started (a thread limit): the caller's busy flag must then be cleared
// so the next ask tries again, or the feature would stay stuck for good.
[[nodiscard]] bool run_worker(std::string_view name, std::function<void()> fn);

// run_worker for work nobody asks for a second time (a check, a countdown,
// the input thread): when the thread cannot start, the start is tried again
// each second on the main loop, while `alive` holds when one is given.
void run_worker_retrying(std::string_view name, std::function<void()> fn);
void run_worker_retrying(std::string_view name, std::function<void()> fn, std::weak_ptr<const bool> alive);

}  // namespace pellum
