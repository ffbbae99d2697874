/*
 * Wraps POSIX file calls: reading hands back an error number that the caller can turn into text,
 * while resolving a link throws that text as an OsError. Joining and splitting paths work on the
 * string alone, without touching the disk.
 */
#include "os_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

OsError::OsError(int err, const std::string& path) : std::runtime_error(os_error_text(err, path)) {}

std::string os_error_text(int err, const std::string& path) {
    // The marker is no errno value, so strerror would have no fitting text for it.
    if (err == not_a_regular_file) return "Not a regular file: " + pellum::render_quoted(path);
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + pellum::render_quoted(path);
}

// The size from fstat lets one read take the whole file: asking for one byte
// more than the size and getting exactly the size means the end was reached.
int read_whole(const std::string& path, std::string& out, int dir_fd, const char* name) {
    out.clear();
    int fd = ::openat(dir_fd, name ? name : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : not_a_regular_file;
    }
    size_t want = static_cast<size_t>(st.st_size) + 1;
    size_t used = 0;
    for (;;) {
        if (out.size() < used + want) out.resize(used + want);
        ssize_t n = ::read(fd, out.data() + used, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            out.clear();
            return e;
        }
        used += static_cast<size_t>(n);
        if (n == 0 || used == static_cast<size_t>(st.st_size)) break;
        // The size was no guide: a /proc file reports 0, so the first read asks for 1 byte and
        // later ones for 4096, until one returns 0.
        want = std::max<size_t>(want, 4096);
    }
    out.resize(used);
    ::close(fd);
    return 0;
}

// stat follows links, so a dangling link counts as missing.
bool path_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string join_path(const std::string& a, std::string_view b) {
    if (!b.empty() && b.front() == '/') return std::string(b);
    // An empty first part must not add a slash, which would make a relative name absolute.
    if (a.empty()) return std::string(b);
    std::string out;
    out.reserve(a.size() + b.size() + 1);
    out += a;
    if (out.back() != '/') out += '/';
    out += b;
    return out;
}

std::string dir_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/a/b" gives "/a"; for "/a" the slash is the root itself and has to stay.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string link_target(const std::string& path) {
    try {
        return pellum::link_chain_end(path);
    } catch (const std::system_error& e) {
        throw OsError(e.code().value(), path);
    }
}
