#include "atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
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

// The temporaries of writes under way, for remove_pending_temporaries. A
// few slots serve the writers that run at once; a write that finds none
// free (or a name too long) is simply not listed. A slot's name changes only
// while its count is odd, so a signal handler that reads the same even count
// before and after its copy has a whole name (a sequence lock: the handler
// never waits for a writer, which it may have interrupted).
struct PendingSlot {
    std::atomic<bool> taken{false};
    std::atomic<unsigned> changes{0};
    char name[PATH_MAX] = {};
};
PendingSlot pending_slots[8];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

void set_slot_name(PendingSlot& slot, const char* name) {
    slot.changes.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::strcpy(slot.name, name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.changes.fetch_add(1, std::memory_order_acq_rel);
}

// Lists a temporary from its creation until it is renamed or removed.
class PendingTemporary {
public:
    explicit PendingTemporary(const std::string& name) {
        if (name.size() >= PATH_MAX) return;
        for (PendingSlot& s : pending_slots)
            if (!s.taken.exchange(true, std::memory_order_acq_rel)) {
                slot_ = &s;
                set_slot_name(s, name.c_str());
                return;
            }
    }
    ~PendingTemporary() { done(); }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;
    void done() {
        if (!slot_) return;
        set_slot_name(*slot_, "");
        slot_->taken.store(false, std::memory_order_release);
        slot_ = nullptr;
    }

private:
    PendingSlot* slot_ = nullptr;
};

std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::system_error refusal(const std::string& path, std::error_code why) {
    return std::system_error(why, "cannot read '" + path + "'");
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

void remove_pending_temporaries() noexcept {
    for (PendingSlot& s : pending_slots) {
        const unsigned before = s.changes.load(std::memory_order_acquire);
        if (before % 2 != 0 || !s.taken.load(std::memory_order_acquire)) continue;
        char name[PATH_MAX];
        std::atomic_signal_fence(std::memory_order_seq_cst);
        std::memcpy(name, s.name, sizeof name);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        name[sizeof name - 1] = '\0';
        if (s.changes.load(std::memory_order_acquire) == before && name[0] != '\0') ::unlink(name);
    }
}

const std::error_category& file_refusal_category() {
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(FileRefusal r) { return {static_cast<int>(r), file_refusal_category()}; }

std::system_error file_refusal(const std::string& path, FileRefusal why) {
    return refusal(path, make_error_code(why));
}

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
    PendingTemporary pending(tmpl);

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
    pending.done();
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
        throw refusal(path, why);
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
