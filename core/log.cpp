#include "log.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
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

// One output stream. A pipe or a socket that nobody reads would block the
// writer for good, and the writer is a main loop: there, a line that does
// not fit at once is dropped and counted, and the count comes out as a line
// of its own before the next line that fits. Files and terminals are
// written as they always were.
struct Output {
    int fd;
    std::mutex mutex;
    // What the descriptor was when last looked at: one that is pointed
    // elsewhere (dup2 over it) is looked at again.
    dev_t dev = 0;
    ino_t ino = 0;
    bool probed = false;
    enum class Kind { plain, pipe, socket } kind = Kind::plain;
    // The pipe opened again without blocking: O_NONBLOCK on the inherited
    // descriptor would change the stream of everyone who shares it.
    int pipe_fd = -1;
    unsigned long long dropped = 0;
    bool owes_line_end = false;  // a line was cut short: the next write starts on a line of its own

    explicit Output(int f) : fd(f) {}

    void probe() {
        if (!never_blocks.load(std::memory_order_relaxed)) return;  // kind stays plain
        struct stat st {};
        if (::fstat(fd, &st) != 0) st = {};
        if (probed && st.st_dev == dev && st.st_ino == ino) return;
        probed = true;
        dev = st.st_dev;
        ino = st.st_ino;
        if (pipe_fd >= 0) ::close(pipe_fd);
        pipe_fd = -1;
        kind = Kind::plain;
        if (S_ISSOCK(st.st_mode)) {
            kind = Kind::socket;
        } else if (S_ISFIFO(st.st_mode)) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            pipe_fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (pipe_fd >= 0) kind = Kind::pipe;
        }
    }

    ssize_t attempt(const char* data, size_t size) const {
        if (kind == Kind::socket) return ::send(fd, data, size, MSG_DONTWAIT);
        return ::write(pipe_fd, data, size);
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

    // True when all of `buf` went out. A write of at most PIPE_BUF bytes to
    // a pipe goes out whole or not at all; a longer one that went out in
    // part is finished within the bound.
    bool write_without_blocking(const std::string& buf) {
        size_t off = 0;
        const auto deadline = std::chrono::steady_clock::now() + rest_of_line_bound;
        while (off < buf.size()) {
            const ssize_t w = attempt(buf.data() + off, buf.size() - off);
            if (w > 0) {
                off += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                owes_line_end = off > 0;
                return false;
            }
            if (off == 0) return false;  // nothing of it went out: the stream is as it was
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                owes_line_end = true;
                return false;
            }
            struct pollfd p {kind == Kind::socket ? fd : pipe_fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
        }
        return true;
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
        if (dropped)
            buf += std::to_string(dropped) + (dropped == 1 ? " log line was" : " log lines were") +
                   " dropped while the output was full\n";
        buf.append(line);
        buf += '\n';
        const bool owed = owes_line_end;
        owes_line_end = false;
        if (write_without_blocking(buf)) {
            dropped = 0;
        } else {
            owes_line_end = owes_line_end || owed;
            ++dropped;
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

void log_never_blocks() { never_blocks.store(true, std::memory_order_relaxed); }

void log_line(std::string_view line) { standard_output().write_line(line); }
void log_error_line(std::string_view line) { standard_error().write_line(line); }

}  // namespace pellum
