/*
 * Keeps the user's data away from other accounts and out of core dumps. It sets a umask for new
 * files, gives the data folder tree owner-only modes, turns off core dumps and marks memory pages
 * to be left out of any dump. The allocate and release pair must get the same byte count, because
 * both round it up to whole pages the same way.
 */
#include "platform/Privacy.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>

namespace talvex::platform {

namespace {

// Removes group and other access from `path` itself; a link is not followed.
void ownerOnly(const std::filesystem::path& path) {
    struct stat st {};
    // Only the user's own entries are changed. Links are skipped, so a chmod never lands on what a
    // link points to.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::getuid()) return;
    // 07700 keeps the owner bits and the special bits: 0755 becomes 0700.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
}

bool isRealFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t roundedToPages(std::size_t bytes) {
    const std::size_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

}  // namespace

void createFilesForOwnerOnly() { ::umask(077); }

void restrictDataFolderToOwner(const std::filesystem::path& base) {
    if (!isRealFolder(base)) return;
    ownerOnly(base);
    ownerOnly(base / "logs");
    const std::filesystem::path meetings = base / "meetings";
    if (!isRealFolder(meetings)) return;
    ownerOnly(meetings);
    std::error_code ec;
    // Only the meeting folders and the entries directly inside them are walked; deeper levels are
    // left as they are.
    for (const auto& meeting : std::filesystem::directory_iterator(meetings, ec)) {
        ownerOnly(meeting.path());
        if (!isRealFolder(meeting.path())) continue;
        std::error_code inner;
        for (const auto& file : std::filesystem::directory_iterator(meeting.path(), inner)) ownerOnly(file.path());
    }
}

void disableCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void excludeFromCoreDumps(const void* data, std::size_t size) {
    if (!data || size == 0) return;
    const std::uintptr_t page = pageSize();
    // madvise needs a page-aligned start. With 4096-byte pages, 100 bytes at 5000 span 4096 up to
    // 5100, which is one page.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
    ::madvise(reinterpret_cast<void*>(start), roundedToPages(end - start), MADV_DONTDUMP);
}

void* allocateDontDumpPages(std::size_t bytes) {
    // Zero bytes still maps one page, matching the length releaseDontDumpPages computes.
    const std::size_t length = roundedToPages(bytes == 0 ? 1 : bytes);
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, length, MADV_DONTDUMP);
    return p;
}

void releaseDontDumpPages(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    // The pages are zeroed before they are unmapped, so their contents are not handed back as they
    // were.
    const std::size_t length = roundedToPages(bytes == 0 ? 1 : bytes);
    ::explicit_bzero(p, length);
    ::munmap(p, length);
}

}  // namespace talvex::platform
