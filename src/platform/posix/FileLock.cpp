/*
 * Holds an exclusive flock lock on a lock file for as long as a FileLock owns the descriptor.
 * tryExclusive gives up at once when someone else holds the lock, and exclusive waits for it. The
 * lock is released by closing the descriptor, in the destructor or when a moved-to object is
 * overwritten; a moved-from object holds -1 and closes nothing.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace talvex {

namespace {

int openLockFile(const std::filesystem::path& lockFile) {
    // O_NONBLOCK: a FIFO planted in its place never hangs the open.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open the lock file " + lockFile.string());
    return fd;
}

}  // namespace

std::optional<FileLock> FileLock::tryExclusive(const std::filesystem::path& lockFile) {
    const int fd = openLockFile(lockFile);
    // EINTR retries. EWOULDBLOCK means another descriptor holds the lock and becomes "no lock"
    // rather than an error.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(err, std::generic_category(), "Cannot lock " + lockFile.string());
    }
    return FileLock(fd);
}

FileLock FileLock::exclusive(const std::filesystem::path& lockFile) {
    const int fd = openLockFile(lockFile);
    // Blocks until the lock is free.
    while (::flock(fd, LOCK_EX) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "Cannot lock " + lockFile.string());
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace talvex
