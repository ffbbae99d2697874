#include "pages/closing/orbisk_login.hpp"

#include <exception>
#include <optional>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace {
// The client writes a few lines; a file past this holds no account we read.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;
}  // namespace

bool check_orbisk_login() {
    const std::string path = pellum::expand_user("~/.config/Orbisk/Orbisk.cfg");
    std::optional<std::string> text;
    try {
        // Only a regular file is read, never waiting on a FIFO.
        text = pellum::read_file(path, kMaxSettingsBytes);
    } catch (const std::system_error& e) {
        if (e.code() == pellum::FileRefusal::too_large) {
            pellum::log_line(std::string("Error checking Orbisk config: ") + e.what());
            return false;
        }
        // A file that cannot be opened counts as empty.
        return false;
    }
    if (!text) return false;
    try {
        const pellum::Ini ini = pellum::Ini::parse(*text, path);
        if (!ini.section("Accounts")) return false;
        for (const auto& [key, value] : ini.items("Accounts")) {
            if (key.find("webflow_user") == std::string::npos) continue;
            if (pellum::Ini::strip(value).empty()) continue;
            pellum::log_line("Found Orbisk user: " + value);
            return true;
        }
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error checking Orbisk config: ") + e.what());
    }
    return false;
}
