#pragma once
// Advisory whole-file locks (flock) between Talvex's own processes: the one
// running service, and writers of files two processes share. The lock file is
// created 0600 when missing and never removed; its descriptor is closed on
// exec, so programs Talvex starts never hold it.
#include <filesystem>
#include <optional>

namespace talvex {

class FileLock {
public:
    // Takes the exclusive lock on `lockFile` without waiting. Nothing when
    // another process holds it; throws std::system_error (naming the file)
    // when the file cannot be opened or locked for another reason.
    static std::optional<FileLock> tryExclusive(const std::filesystem::path& lockFile);
    // Takes the exclusive lock, waiting for another holder to let go.
    static FileLock exclusive(const std::filesystem::path& lockFile);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace talvex
