#pragma once
// Every file the system rewrites goes through here: a temporary file in the
// same directory, fsync, rename. A crash or a full disk leaves the old file whole.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pellum {

// Replaces `path` with exactly `bytes`. Keeps the mode of an existing file;
// a new file gets `new_mode` (masked by the umask). Follows a symlink at
// `path` and replaces its target. Throws std::system_error on failure, in
// which case `path` is unchanged.
void write_file_atomic(const std::string& path, std::string_view bytes, mode_t new_mode = 0666);

// Reads a whole file. Returns nullopt when it does not exist; throws
// std::system_error when it exists but cannot be read (permission, a directory).
std::optional<std::string> read_file(const std::string& path);

// mkdir -p; an existing directory is no error. Throws std::system_error.
void make_dirs(const std::string& path, mode_t mode = 0777);

}  // namespace pellum
