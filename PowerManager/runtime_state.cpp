/*
 * Builds one path per name and reads, replaces or unlinks the file there. Each operation resolves
 * the path first and does nothing without one, so callers need no check of their own. System
 * errors end here: they are logged, and a read then gives nothing and a write false.
 */
#include "runtime_state.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/environment.hpp"
#include "core/log.hpp"

namespace pellum::pm {
namespace {
constexpr std::size_t max_state_bytes = 4096;
}

std::optional<std::string> runtime_state_path(const std::string& name) {
    const std::optional<std::string> dir = get_env("XDG_RUNTIME_DIR");
    // A relative value counts as unset: it would depend on the working directory.
    if (!dir || dir->empty() || dir->front() != '/') return std::nullopt;
    return *dir + "/pellum-pm." + name;
}

std::optional<std::string> read_runtime_state(const std::string& name) {
    const auto path = runtime_state_path(name);
    if (!path) return std::nullopt;
    try {
        return read_file(*path, max_state_bytes);
    } catch (const std::system_error& e) {
        log_error_line(std::string("Cannot read ") + *path + ": " + e.what());
        return std::nullopt;
    }
}

bool write_runtime_state(const std::string& name, const std::string& text) {
    const auto path = runtime_state_path(name);
    if (!path) return false;
    try {
        write_file_atomic(*path, text, 0600);
        return true;
    } catch (const std::system_error& e) {
        log_error_line(std::string("Cannot write ") + *path + ": " + e.what());
        return false;
    }
}

void remove_runtime_state(const std::string& name) {
    const auto path = runtime_state_path(name);
    // ENOENT counts as success, so removing a state that was never written logs nothing.
    if (path && ::unlink(path->c_str()) != 0 && errno != ENOENT)
        log_error_line(std::string("Cannot remove ") + *path + ": " + std::strerror(errno));
}

}  // namespace pellum::pm
