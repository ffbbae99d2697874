#include "mimeapps_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "os_files.hpp"

MimeappsLock::MimeappsLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw OsError(errno, folder);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd_);
        throw OsError(e, folder);
    }
}

MimeappsLock::~MimeappsLock() { ::close(fd_); }
