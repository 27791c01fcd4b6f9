#pragma once
// Keeping the user's recordings, notes and keys to the user: file modes for
// the owner alone, and key memory kept out of core dumps.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

namespace talvex::platform {

// Main thread, first thing: files and folders this process creates are for
// its owner alone (umask 077; the owner's execute bits are kept).
void createFilesForOwnerOnly();

// Takes group and other access away from the data folder `base`, its `logs`
// and `meetings` folders and each meeting's folder and files, as earlier
// versions created them readable by all. Nothing else under `base` is visited;
// links are left alone; errors are ignored.
void restrictDataFolderToOwner(const std::filesystem::path& base);

// The service writes no core file: its memory holds recordings and keys.
void disableCoreDumps();

// Marks the pages holding [data, data + size) to be left out of core dumps.
void excludeFromCoreDumps(const void* data, std::size_t size);

// Whole pages that core dumps leave out, wiped when released.
void* allocateDontDumpPages(std::size_t bytes);
void releaseDontDumpPages(void* p, std::size_t bytes) noexcept;

// An allocator on those pages (one mapping an allocation: for a few small secrets).
template <typename T>
struct DontDumpAllocator {
    using value_type = T;
    DontDumpAllocator() = default;
    template <typename U>
    DontDumpAllocator(const DontDumpAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateDontDumpPages(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { releaseDontDumpPages(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const DontDumpAllocator<U>&) const noexcept {
        return true;
    }
};

// A key or other secret: its characters never reach a core dump.
using SecretString = std::basic_string<char, std::char_traits<char>, DontDumpAllocator<char>>;

inline SecretString secretString(const std::string& text) { return SecretString(text.data(), text.size()); }

}  // namespace talvex::platform
