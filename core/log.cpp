#include "log.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace pellum {
namespace {
void write_all(int fd, std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf += '\n';
    size_t off = 0;
    while (off < buf.size()) {
        ssize_t w = ::write(fd, buf.data() + off, buf.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<size_t>(w);
    }
}
}  // namespace

void log_line(std::string_view line) { write_all(1, line); }
void log_error_line(std::string_view line) { write_all(2, line); }

}  // namespace pellum
