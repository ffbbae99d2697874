#include "atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include "atomic_leftovers.hpp"

namespace pellum {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw std::system_error(err, std::generic_category(), what + " '" + path + "'");
}

// The temporaries of writes under way, for remove_pending_temporaries: a
// slot lists one from before its creation until it is renamed or removed.
// A write waits for a free slot, so every temporary is listed. A slot's
// name is written (under an odd sequence count) only while the slot is
// `naming`; once it is `creating` or `made` the name stays until the slot
// is free again, which the sequence count tells a handler that copied it
// meanwhile. Handlers never wait for a lock: they may have interrupted its
// holder.
enum SlotState : int { slot_free, slot_naming, slot_creating, slot_made };

struct PendingSlot {
    std::atomic<int> state{slot_free};
    std::atomic<unsigned> changes{0};
    std::atomic<long> owner{0};  // the writing thread, which a handler on it must not wait for
    std::atomic<char> name[PATH_MAX] = {};
};
constexpr size_t slot_count = 64;
PendingSlot pending_slots[slot_count];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<long>::is_always_lock_free && std::atomic<char>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
// Set by remove_pending_temporaries: the process is ending and no write
// makes a temporary any more.
std::atomic<bool> sweeping{false};
std::mutex slot_mutex;
std::condition_variable slot_freed;

long this_thread_id() { return ::syscall(SYS_gettid); }

class PendingTemporary {
public:
    PendingTemporary() {
        std::unique_lock lock(slot_mutex, std::defer_lock);
        for (;;) {
            for (PendingSlot& s : pending_slots) {
                int expected = slot_free;
                if (s.state.compare_exchange_strong(expected, slot_naming, std::memory_order_acq_rel)) {
                    slot_ = &s;
                    s.owner.store(this_thread_id(), std::memory_order_relaxed);
                    return;
                }
            }
            if (!lock.owns_lock()) {
                lock.lock();
                continue;  // a slot freed before we held the lock is looked for again
            }
            slot_freed.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    ~PendingTemporary() { done(); }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

    // Lists `name` as about to be created; false when the process is ending
    // (a handler has swept, or sweeps now and will remove it).
    bool announce(const std::string& name) {
        PendingSlot& s = *slot_;
        s.state.store(slot_naming, std::memory_order_relaxed);
        // Each character is stored with release and loaded with acquire:
        // a reader that sees one of them sees the odd count before it.
        s.changes.fetch_add(1, std::memory_order_relaxed);
        for (size_t i = 0; i <= name.size(); ++i) s.name[i].store(name.c_str()[i], std::memory_order_release);
        s.changes.fetch_add(1, std::memory_order_release);
        // Either this store comes before a handler looks at the slot, or the
        // handler's `sweeping` comes before our load of it.
        s.state.store(slot_creating, std::memory_order_seq_cst);
        return !sweeping.load(std::memory_order_seq_cst);
    }
    void created() { slot_->state.store(slot_made, std::memory_order_seq_cst); }

    void done() {
        if (!slot_) return;
        slot_->state.store(slot_free, std::memory_order_release);
        slot_ = nullptr;
        { std::lock_guard lock(slot_mutex); }
        slot_freed.notify_one();
    }

private:
    PendingSlot* slot_ = nullptr;
};

// Creates a new file beside the target, named as atomic_temporary_prefix
// says, as mkostemp does but with `mode`: the kernel masks it with the
// umask, which we then never have to read (reading it means setting it, for
// every thread at once). Each name is listed in `pending` before it is made.
int create_temporary(std::string& name, const std::string& prefix, mode_t mode, PendingTemporary& pending) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (size_t i = 0; i < atomic_temporary_random_length; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        if (name.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (!pending.announce(name)) {
            errno = ECANCELED;
            return -1;
        }
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) pending.created();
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

namespace {

// A thread that is making its temporary finishes in a moment; one that does
// not (a hung file system) is waited for this long before the name is
// removed all the same.
constexpr int creating_wait_ms = 200;

void sleep_a_millisecond() {
    struct timespec ms {0, 1000000};
    ::nanosleep(&ms, nullptr);
}

// The listed name of `s`, or false when the slot lists nothing (any more).
bool listed_name(PendingSlot& s, long self, char (&name)[PATH_MAX]) {
    const bool other_thread = s.owner.load(std::memory_order_relaxed) != self;
    for (int attempt = 0; attempt < creating_wait_ms; ++attempt) {
        const unsigned before = s.changes.load(std::memory_order_acquire);
        int state = s.state.load(std::memory_order_seq_cst);
        if (state == slot_creating && other_thread)
            for (int waited = 0; state == slot_creating && waited < creating_wait_ms; ++waited) {
                sleep_a_millisecond();
                state = s.state.load(std::memory_order_seq_cst);
            }
        if (state != slot_creating && state != slot_made) return false;
        if (before % 2 != 0) {
            // Another thread is naming its next try: a moment.
            sleep_a_millisecond();
            continue;
        }
        for (size_t i = 0; i < PATH_MAX; ++i)
            if ((name[i] = s.name[i].load(std::memory_order_acquire)) == '\0') break;
        name[PATH_MAX - 1] = '\0';
        if (s.changes.load(std::memory_order_relaxed) == before) return name[0] != '\0';
    }
    return false;
}

}  // namespace

void remove_pending_temporaries() noexcept {
    const int saved_errno = errno;
    sweeping.store(true, std::memory_order_seq_cst);
    const long self = this_thread_id();
    for (PendingSlot& s : pending_slots) {
        char name[PATH_MAX];
        if (listed_name(s, self, name)) ::unlink(name);
    }
    errno = saved_errno;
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
    PendingTemporary pending;
    int fd = create_temporary(tmpl, dir + "/" + atomic_temporary_prefix(base), exists ? 0600 : new_mode & 07777, pending);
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
