#pragma once
// The temporary files of write_file_atomic: beside their file, named "."
// + the file's name + ".pellum-tmp-" and six letters or digits, a marker no
// file of a user's has. One is left when its process is killed between
// creating and renaming it. Only a caller that holds the lock every writer
// of that file takes, beside the file that is written (a link's target),
// may remove them: no other write can then be under way.
#include <cstddef>
#include <string>
#include <string_view>

namespace pellum {

// The name of a temporary for the file named `file_name`, up to its six
// random characters.
std::string atomic_temporary_prefix(std::string_view file_name);
constexpr std::size_t atomic_temporary_random_length = 6;

// Removes the regular files of that name beside `path` that belong to our
// effective user (another user's are not ours to judge). Errors are
// ignored: a leftover that stays is harmless.
void remove_atomic_leftovers(const std::string& path);

}  // namespace pellum
