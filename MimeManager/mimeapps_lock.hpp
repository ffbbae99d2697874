#pragma once
// Runs that change the user's mimeapps.list take turns: each holds an
// advisory lock on the folder of the file that is written (the end of a
// link chain at the file's place), from reading it to the end of its
// xdg-mime run. So every writer of that file takes the same lock, also one
// with another HOME whose link points there, and the holder may remove the
// temporaries that killed writes left beside it. Locking the folder leaves
// nothing behind in it, and a rename inside it cannot move the lock away as
// it would a lock on the file itself. The lock goes with the object, or
// with the process.
#include <string>

class MimeappsLock {
public:
    // Waits for the lock beside where a write to `file` lands. Throws
    // OsError when that folder cannot be opened or locked, or the link chain
    // never ends.
    explicit MimeappsLock(const std::string& file);
    ~MimeappsLock();
    MimeappsLock(const MimeappsLock&) = delete;
    MimeappsLock& operator=(const MimeappsLock&) = delete;

    // Where a write to the file lands, in the locked folder.
    const std::string& target() const { return target_; }

private:
    int fd_ = -1;
    std::string target_;
};
