#include "pages/closing/orbisk_login.hpp"

#include <exception>
#include <sys/stat.h>

#include "core/atomic_file.hpp"
#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

bool check_orbisk_login() {
    const std::string path = pellum::expand_user("~/.config/Orbisk/Orbisk.cfg");
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    try {
        // A file that cannot be opened counts as empty.
        const std::string text = pellum::read_file(path).value_or("");
        const pellum::Ini ini = pellum::Ini::parse(text, path);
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
