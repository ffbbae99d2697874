#pragma once
// Every file the system rewrites goes through here: a temporary file in the
// same directory, fsync, rename. A crash or a full disk leaves the old file whole.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace pellum {

// Replaces `path` with exactly `bytes`. Keeps the mode of an existing file;
// a new file gets `new_mode` (masked by the umask). A symbolic link stays a
// link: the file at the end of its chain is replaced, or created there when
// the chain ends in a name that does not exist yet. Throws std::system_error
// on failure, in which case `path` is unchanged.
void write_file_atomic(const std::string& path, std::string_view bytes, mode_t new_mode = 0666);

// Removes the temporary files of this process's writes that are under way
// (listed before they are made, until renamed or removed), in every thread.
// Async-signal-safe: for a handler that ends the process on a signal, which
// would leave them beside their files. From then on no write makes a
// temporary (it fails with ECANCELED), since the process is ending. A
// thread that is making one in that instant is waited for a moment (not a
// thread the handler interrupted); the holder of the file's lock removes
// what a kill leaves (core/atomic_leftovers.hpp).
void remove_pending_temporaries() noexcept;

// Where a write to `path` lands: `path` itself or, for a symbolic link, the
// end of its chain, which may not exist yet. Throws std::system_error
// (ELOOP) for a chain that never ends.
std::string link_chain_end(const std::string& path);

// Why read_file refused a file that exists (besides the system's errno).
enum class FileRefusal { not_regular = 1, too_large };
const std::error_category& file_refusal_category();
std::error_code make_error_code(FileRefusal r);
// The error read_file throws for `path` refused for `why`; a writer that
// would make a file read_file refuses says it the same way.
std::system_error file_refusal(const std::string& path, FileRefusal why);

// Reads a whole regular file. Returns nullopt when it does not exist.
// Throws std::system_error, naming the path and the reason, when it exists
// but cannot be read: no permission, a directory, anything that is not a
// regular file (opened without blocking, so a FIFO never waits for a
// writer), or more than `max_bytes`.
std::optional<std::string> read_file(const std::string& path,
                                     std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// mkdir -p; an existing directory is no error. Throws std::system_error.
void make_dirs(const std::string& path, mode_t mode = 0777);

}  // namespace pellum

template <>
struct std::is_error_code_enum<pellum::FileRefusal> : std::true_type {};
