#pragma once
// The temporary files that write_file_atomic leaves beside a file when its
// process is killed between creating and renaming one ("." + name + "." and
// six letters or digits). Only a caller that holds the lock every writer of
// that file takes may remove them: no other write can then be under way.
#include <string>

namespace pellum {

// Removes the regular files of that name pattern beside `path`. Errors are
// ignored: a leftover that stays is harmless.
void remove_atomic_leftovers(const std::string& path);

}  // namespace pellum
