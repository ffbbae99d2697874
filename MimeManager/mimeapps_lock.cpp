/*
 * Resolves where a write lands, locks that folder, then resolves again, returning once both agree
 * or the retries run out; the descriptor opened here carries the lock until the destructor closes
 * it.
 */
#include "mimeapps_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "os_files.hpp"

MimeappsLock::MimeappsLock(const std::string& file) {
    // A link changed while we waited points the write elsewhere: that
    // folder's lock is taken instead.
    for (int attempt = 0;; ++attempt) {
        target_ = link_target(file);
        const std::string folder = dir_name(target_);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw OsError(errno, folder);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd_);
            throw OsError(e, folder);
        }
        std::string now;
        // A constructor that throws never reaches its destructor, so the descriptor is closed by
        // hand here.
        try {
            now = link_target(file);
        } catch (...) {
            ::close(fd_);
            throw;
        }
        if (now == target_ || attempt >= 10) return;
        ::close(fd_);
    }
}

MimeappsLock::~MimeappsLock() { ::close(fd_); }
