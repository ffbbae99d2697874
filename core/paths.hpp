#pragma once
#include <string>

namespace pellum {

// $HOME, else the user database's home directory.
std::string home_dir();
// Expands a leading "~" or "~/".
std::string expand_user(const std::string& path);
// ~/.config/Talvex, the desktop's settings directory.
std::string talvex_config_dir();
// Directory holding the running executable.
std::string executable_dir();
// The desktop's shared-component directory: <executable>/../lib/pellum.
std::string component_dir();

}  // namespace pellum
