#pragma once
// The process environment and C locale, changed and read for children under
// one lock: setenv while another thread copies environ for a child is a race
// that can read freed memory.
#include <optional>
#include <string>
#include <vector>

namespace pellum {

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// setlocale under the same lock (it reads LANG/LC_* when `name` is empty).
// True when the locale was set.
bool set_c_locale(int category, const std::string& name);

// One variable's value, read under the lock (for code that may run on a worker).
std::optional<std::string> get_env(const std::string& name);

// A copy of the environment ("NAME=value" entries) for a child.
std::vector<std::string> environment_snapshot();

// `base` ("NAME=value" entries, a snapshot) with `overrides` laid over it:
// the entries of `base` that none of them names, in their order, then the
// overrides.
std::vector<std::string> overlay_environment(std::vector<std::string> base, const std::vector<std::string>& overrides);

}  // namespace pellum
