#include "main_loop.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <glib.h>
#include <glibmm/error.h>
#include <glibmm/exceptionhandler.h>
#include <glibmm/main.h>

#include "log.hpp"

namespace pellum {

void guarded(std::string_view where, const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        std::string line = where.empty() ? std::string() : std::string(where) + ": ";
        line += e.what();
        log_error_line(line);
    } catch (...) {
        std::string line = where.empty() ? std::string() : std::string(where) + ": ";
        line += "unknown error";
        log_error_line(line);
    }
}

namespace {
// A closure on its way to the main loop. GLib hands it over under its own
// lock, which the thread sanitizer cannot see (a futex); the release and
// acquire on `posted` show it the same order, so what the poster wrote
// before posting is seen as written before the closure runs.
struct Posted {
    std::function<void()> fn;
    std::atomic<bool> posted{false};
};
}  // namespace

void post_to_main(std::function<void()> fn) {
    auto* heap = new Posted{std::move(fn)};
    heap->posted.store(true, std::memory_order_release);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Posted*>(data);
            if (p->posted.load(std::memory_order_acquire)) guarded("", p->fn);
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void post_to_main(std::weak_ptr<const bool> alive, std::function<void()> fn) {
    post_to_main([alive = std::move(alive), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void install_loop_exception_boundary() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    Glib::add_exception_handler([] {
        // Called from inside glibmm's catch block: rethrow to see what it was.
        try {
            throw;
        } catch (const Glib::Error& e) {
            log_error_line(e.what().raw());
        } catch (const std::exception& e) {
            log_error_line(e.what());
        } catch (...) {
            log_error_line("unknown error in a main-loop callback");
        }
    });
}

bool run_worker(std::string_view name, std::function<void()> fn) {
    try {
        std::thread([n = std::string(name), f = std::move(fn)] { guarded(n, f); }).detach();
        return true;
    } catch (const std::system_error& e) {
        log_error_line("Could not start a thread for " + std::string(name) + ": " + e.what());
        return false;
    }
}

namespace {
void retry_each_second(std::string name, std::function<void()> fn, std::function<bool()> wanted) {
    if (run_worker(name, fn)) return;
    Glib::signal_timeout().connect_seconds(
        [name = std::move(name), fn = std::move(fn), wanted = std::move(wanted)] {
            return wanted() && !run_worker(name, fn);
        },
        1);
}
}  // namespace

void run_worker_retrying(std::string_view name, std::function<void()> fn) {
    retry_each_second(std::string(name), std::move(fn), [] { return true; });
}

void run_worker_retrying(std::string_view name, std::function<void()> fn, std::weak_ptr<const bool> alive) {
    retry_each_second(std::string(name), std::move(fn), [alive = std::move(alive)] { return !alive.expired(); });
}

void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace pellum
