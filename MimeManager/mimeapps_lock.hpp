#pragma once
// Runs that change the user's mimeapps.list take turns: each holds an
// advisory lock on the folder that holds the file, from reading it to the
// end of its xdg-mime run. Locking the folder leaves nothing behind in it,
// and a rename inside it cannot move the lock away as it would a lock on
// the file itself. The lock goes with the object, or with the process.
#include <string>

class MimeappsLock {
public:
    // Waits for the lock. Throws OsError when the folder cannot be opened or locked.
    explicit MimeappsLock(const std::string& folder);
    ~MimeappsLock();
    MimeappsLock(const MimeappsLock&) = delete;
    MimeappsLock& operator=(const MimeappsLock&) = delete;

private:
    int fd_ = -1;
};
