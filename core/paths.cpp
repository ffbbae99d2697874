/*
 * Builds home-based and executable-relative paths as plain strings, worked out anew on each call
 * and not checked for existence.
 */
#include "paths.hpp"

#include <climits>
#include <pwd.h>
#include <unistd.h>

#include "environment.hpp"

namespace pellum {

std::string home_dir() {
    if (auto h = get_env("HOME"); h && !h->empty()) return *h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string expand_user(const std::string& path) {
    if (path == "~") return home_dir();
    // Dropping only the tilde keeps the slash, so "~/a" gives home plus "/a"; "~name/a" matches
    // neither test and comes back unchanged.
    if (path.rfind("~/", 0) == 0) return home_dir() + path.substr(1);
    return path;
}

std::string talvex_config_dir() { return home_dir() + "/.config/Talvex"; }

std::string executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating null, so the length must come from n.
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string component_dir() { return executable_dir() + "/../lib/pellum"; }

}  // namespace pellum
