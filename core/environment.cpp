/*
 * Guards the process environment and the C locale with one mutex, held for the whole of each call
 * that touches them. Readers return copies, so no pointer into environ outlives the lock.
 * overlay_environment works on its arguments alone and takes no lock.
 */
#include "environment.hpp"

#include <clocale>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace pellum {
namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation.
std::mutex& environment_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

void set_env(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> hold(environment_lock());
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
    std::lock_guard<std::mutex> hold(environment_lock());
    ::unsetenv(name.c_str());
}

bool set_c_locale(int category, const std::string& name) {
    std::lock_guard<std::mutex> hold(environment_lock());
    return std::setlocale(category, name.c_str()) != nullptr;
}

std::optional<std::string> get_env(const std::string& name) {
    std::lock_guard<std::mutex> hold(environment_lock());
    if (const char* v = ::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

std::vector<std::string> environment_snapshot() {
    std::lock_guard<std::mutex> hold(environment_lock());
    std::vector<std::string> out;
    // environ itself may be null, for instance after clearenv.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::vector<std::string> overlay_environment(std::vector<std::string> base, const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (auto& entry : base) {
        // An entry without '=' counts as a name as a whole. The '=' in the comparison below keeps
        // an override of PATH from dropping PATHEXT.
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& x : overrides)
            if (x.compare(0, name.size() + 1, name + "=") == 0) overridden = true;
        if (!overridden) out.push_back(std::move(entry));
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

}  // namespace pellum
