#pragma once
// File access shared by the manager's parts: the error texts of the desktop's
// tools, path joining, and reading a whole file that may be anything but a
// regular file.
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>

// An error whose text already names the cause and the path.
class OsError : public std::runtime_error {
public:
    OsError(int err, const std::string& path);
};

// "[Errno 13] Permission denied: '/path'": the error number, the system's
// message and the path, the way the desktop's tools have always said it.
std::string os_error_text(int err, const std::string& path);

// read_whole's answer for something that is neither a regular file nor a
// directory (a FIFO, a device, a socket).
constexpr int not_a_regular_file = -1;

// Reads a whole regular file into `out`; returns 0 or the error number
// (EISDIR for a directory, not_a_regular_file for other kinds). The file is
// opened without blocking, so a FIFO is refused at once instead of waiting
// for a writer; `dir_fd` with a name relative to it spares the kernel the
// walk of the full path.
int read_whole(const std::string& path, std::string& out, int dir_fd = AT_FDCWD, const char* name = nullptr);

bool path_exists(const std::string& path);

// Joins with exactly one separator; an absolute second part stands alone.
std::string join_path(const std::string& a, std::string_view b);

// The folder part of a path ("." for a bare name).
std::string dir_name(const std::string& path);

// Where a write to `path` lands: `path` itself, or, when it is a symbolic
// link, the end of its chain, which may not exist yet. Throws OsError
// (ELOOP) for a chain that never ends.
std::string link_target(const std::string& path);
