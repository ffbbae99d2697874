#include "atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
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

std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "pellum.file"; }
    std::string message(int code) const override {
        switch (static_cast<FileRefusal>(code)) {
            case FileRefusal::not_regular: return "not a regular file";
            case FileRefusal::too_large: return "file too large";
        }
        return "refused";
    }
};

}  // namespace

const std::error_category& file_refusal_category() {
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(FileRefusal r) { return {static_cast<int>(r), file_refusal_category()}; }

std::string link_chain_end(const std::string& path) {
    std::string cur = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st{};
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(cur.c_str(), to.data(), to.size());
        if (n < 0) fail("cannot read the link", cur, errno);
        to.resize(static_cast<size_t>(n));
        cur = !to.empty() && to.front() == '/' ? to : dir_of(cur) + "/" + to;
    }
    fail("cannot follow", path, ELOOP);
}

void write_file_atomic(const std::string& path_in, std::string_view bytes, mode_t new_mode) {
    const std::string path = link_chain_end(path_in);
    const auto slash = path.rfind('/');
    const std::string dir = dir_of(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat st{};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail("cannot write", path, EISDIR);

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

std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot open", path, errno);
    }
    auto refuse = [&](std::error_code why) {
        ::close(fd);
        throw std::system_error(why, "cannot read '" + path + "'");
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0) refuse({errno, std::generic_category()});
    if (S_ISDIR(st.st_mode)) refuse({EISDIR, std::generic_category()});
    if (!S_ISREG(st.st_mode)) refuse(FileRefusal::not_regular);
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) refuse(FileRefusal::too_large);
    std::string out;
    // One read of the whole size, then one more to meet the end; a file that
    // grows meanwhile is read on, up to the bound.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (out.size() == used) {
            if (used > max_bytes) refuse(FileRefusal::too_large);
            out.resize(std::min(max_bytes, std::max<size_t>(used * 2, 65536)) + 1);
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            refuse({errno, std::generic_category()});
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    if (used > max_bytes) refuse(FileRefusal::too_large);
    ::close(fd);
    out.resize(used);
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
                if (::stat(cur.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) fail("cannot create directory", cur, ENOTDIR);
            }
        }
        i = next + 1;
    }
}

}  // namespace pellum
