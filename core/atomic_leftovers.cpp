/*
 * Sweeps the directory of a file for temporaries that interrupted writes left. It scans the
 * directory once and unlinks an entry whose name, file type and owner all match.
 */
#include "atomic_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellum {
namespace {

// Spelled-out ranges keep the test free of the C locale, unlike isalnum.
bool is_random_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string atomic_temporary_prefix(std::string_view file_name) {
    std::string out = ".";
    out += file_name;
    out += ".pellum-tmp-";
    return out;
}

void remove_atomic_leftovers(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/etc/x" gives "/etc", "/x" gives "/" and a bare "x" gives ".".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string prefix =
        atomic_temporary_prefix(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    const uid_t us = ::geteuid();
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        // For "conf" the prefix has 17 characters, so a match has exactly 23.
        if (name.size() != prefix.size() + atomic_temporary_random_length || name.substr(0, prefix.size()) != prefix)
            continue;
        bool pattern = true;
        for (char c : name.substr(prefix.size())) pattern = pattern && is_random_char(c);
        struct stat st{};
        // With AT_SYMLINK_NOFOLLOW a link is judged as itself, so it fails S_ISREG and stays.
        if (!pattern || ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != us)
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace pellum
