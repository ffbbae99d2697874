#include "atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pellum {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw std::system_error(err, std::generic_category(), what + " '" + path + "'");
}

// Creates a new file ".<base>.XXXXXX" beside the target, as mkostemp does,
// but with `mode`: the kernel masks it with the umask, which we then never
// have to read (reading it means setting it, for every thread at once).
int create_temporary(std::string& name, const std::string& prefix, mode_t mode) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string resolve_symlink(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

}  // namespace

void write_file_atomic(const std::string& path_in, std::string_view bytes, mode_t new_mode) {
    const std::string path = resolve_symlink(path_in);
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat st{};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail("Is a directory:", path, EISDIR);

    std::string tmpl;
    int fd = create_temporary(tmpl, dir + "/." + base + ".", exists ? 0600 : new_mode & 07777);
    if (fd < 0) fail("cannot create a temporary file beside", path, errno);

    auto cleanup = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        fail("cannot write", path, err);
    };

    if (exists) {
        if (::fchmod(fd, st.st_mode & 07777) != 0) cleanup(errno);
        if (::geteuid() == 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
    }

    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            cleanup(errno);
        }
        off += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) cleanup(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        fail("cannot write", path, e);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        fail("cannot replace", path, e);
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot open", path, errno);
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail("Is a directory:", path, EISDIR);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail("cannot read", path, e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

void make_dirs(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty()) {
            if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) fail("cannot create directory", cur, errno);
            {
                struct stat st{};
                if (::stat(cur.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) fail("Not a directory:", cur, ENOTDIR);
            }
        }
        i = next + 1;
    }
}

}  // namespace pellum
