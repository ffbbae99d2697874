#include "log.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellum {
namespace {

std::atomic<bool> never_blocks{false};

// A line that was cut short still gets its rest this long before it counts
// as dropped: long lines are rare, and a reader that takes nothing for a
// second is one that does not read.
constexpr auto rest_of_line_bound = std::chrono::seconds(1);

// Why lines were dropped since the last one that came out.
enum DropReason : unsigned { dropped_full = 1, dropped_stopped = 2, dropped_no_reader = 4 };

std::string drop_notice(unsigned long long count, unsigned reasons) {
    std::string why;
    for (auto [bit, text] : {std::pair{dropped_full, "the output was full"},
                             std::pair{dropped_stopped, "the terminal was stopped"},
                             std::pair{dropped_no_reader, "the output had no reader"}})
        if (reasons & bit) why += (why.empty() ? "" : " or ") + std::string(text);
    return std::to_string(count) + (count == 1 ? " log line was" : " log lines were") + " dropped while " + why + "\n";
}

// One output stream. A pipe, a socket or a terminal that takes nothing more
// (nobody reads, or the terminal was stopped with Ctrl+S) would block the
// writer for good, and the writer is a main loop: there, a line that does
// not fit at once is dropped and counted, and the count comes out as a line
// of its own before the next line that fits. Files are written as they
// always were.
struct Output {
    int fd;
    std::mutex mutex;
    // What the descriptor was when last looked at: one that is pointed
    // elsewhere (dup2 over it) is looked at again.
    dev_t dev = 0;
    ino_t ino = 0;
    bool probed = false;
    enum class Kind { plain, pipe, socket, terminal } kind = Kind::plain;
    // The pipe or terminal opened again without blocking: O_NONBLOCK on the
    // inherited descriptor would change the stream of everyone who shares
    // it. -1 for a FIFO while it has no reader (the open fails, ENXIO: it is
    // tried again at the next line), or for a terminal we may not open
    // again (then written only when it takes output, a little at a time).
    int own_fd = -1;
    unsigned long long dropped = 0;
    unsigned drop_reasons = 0;
    bool owes_line_end = false;  // a line was cut short: the next write starts on a line of its own

    explicit Output(int f) : fd(f) {}

    void reopen() {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        own_fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    void probe() {
        if (!never_blocks.load(std::memory_order_relaxed)) return;  // kind stays plain
        struct stat st {};
        if (::fstat(fd, &st) != 0) st = {};
        if (probed && st.st_dev == dev && st.st_ino == ino) {
            if (kind == Kind::pipe && own_fd < 0) reopen();
            return;
        }
        probed = true;
        dev = st.st_dev;
        ino = st.st_ino;
        if (own_fd >= 0) ::close(own_fd);
        own_fd = -1;
        kind = Kind::plain;
        if (S_ISSOCK(st.st_mode)) {
            kind = Kind::socket;
        } else if (S_ISFIFO(st.st_mode)) {
            kind = Kind::pipe;
            reopen();
        } else if (S_ISCHR(st.st_mode) && ::isatty(fd)) {
            kind = Kind::terminal;
            reopen();
        }
    }

    // The descriptor a write goes to and waits on.
    int target() const { return kind == Kind::socket || own_fd < 0 ? fd : own_fd; }

    ssize_t attempt(const char* data, size_t size) const {
        if (kind == Kind::socket) return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (own_fd >= 0) return ::write(own_fd, data, size);
        if (kind == Kind::pipe) {
            errno = ENXIO;
            return -1;
        }
        // A terminal's own descriptor, written only when it says it takes
        // output, and no more than it surely takes then.
        struct pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) {
            errno = (p.revents & (POLLHUP | POLLERR)) ? EIO : EAGAIN;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 256));
    }

    unsigned reason_of(int err) const {
        if (err != EAGAIN && err != EWOULDBLOCK) return dropped_no_reader;
        return kind == Kind::terminal ? dropped_stopped : dropped_full;
    }

    // Blocking, as every line was written before.
    void write_plain(const std::string& buf) const {
        size_t off = 0;
        while (off < buf.size()) {
            const ssize_t w = ::write(fd, buf.data() + off, buf.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return;
            }
            off += static_cast<size_t>(w);
        }
    }

    // 0 when all of `buf` went out, else why not. A write of at most
    // PIPE_BUF bytes to a pipe goes out whole or not at all; a longer one
    // that went out in part is finished within the bound.
    unsigned write_without_blocking(const std::string& buf) {
        size_t off = 0;
        const auto deadline = std::chrono::steady_clock::now() + rest_of_line_bound;
        while (off < buf.size()) {
            const ssize_t w = attempt(buf.data() + off, buf.size() - off);
            if (w > 0) {
                off += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            const int err = w < 0 ? errno : EAGAIN;
            if (err != EAGAIN && err != EWOULDBLOCK) {
                owes_line_end = off > 0;
                return reason_of(err);
            }
            if (off == 0) return reason_of(err);  // nothing of it went out: the stream is as it was
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                owes_line_end = true;
                return reason_of(err);
            }
            struct pollfd p {target(), POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
        }
        return 0;
    }

    void write_line(std::string_view line) {
        std::lock_guard lock(mutex);
        probe();
        if (kind == Kind::plain) {
            std::string buf;
            buf.reserve(line.size() + 1);
            buf.append(line);
            buf += '\n';
            write_plain(buf);
            return;
        }
        std::string buf;
        if (owes_line_end) buf += '\n';
        if (dropped) buf += drop_notice(dropped, drop_reasons);
        buf.append(line);
        buf += '\n';
        const bool owed = owes_line_end;
        owes_line_end = false;
        if (const unsigned why = write_without_blocking(buf); why == 0) {
            dropped = 0;
            drop_reasons = 0;
        } else {
            owes_line_end = owes_line_end || owed;
            ++dropped;
            drop_reasons |= why;
        }
    }
};

Output& standard_output() {
    static Output o(1);
    return o;
}

Output& standard_error() {
    static Output o(2);
    return o;
}

}  // namespace

void log_never_blocks() {
    // A reader that goes must not end us.
    ::signal(SIGPIPE, SIG_IGN);
    never_blocks.store(true, std::memory_order_relaxed);
}

bool logs_never_block() { return never_blocks.load(std::memory_order_relaxed); }

void log_line(std::string_view line) { standard_output().write_line(line); }
void log_error_line(std::string_view line) { standard_error().write_line(line); }

}  // namespace pellum
