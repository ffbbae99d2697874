#include "main_loop.hpp"

#include <exception>
#include <string>
#include <thread>

#include <glib.h>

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

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            guarded("", *static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_worker(std::string_view name, std::function<void()> fn) {
    std::thread([n = std::string(name), f = std::move(fn)] { guarded(n, f); }).detach();
}

}  // namespace pellum
