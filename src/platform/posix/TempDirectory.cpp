/*
 * Manages this user's scratch folder and cleans up what interrupted work left behind: temporary
 * files from atomic writes, half-done downloads and extraction folders, and old scratch entries. A
 * purge removes an entry only when nothing under it changed within minimumAge and no process of
 * this user has it open. Open files are found by a /proc scan made at most once per purge, and
 * only when first needed. Files passed to removeOnTerminationSignal are unlinked when SIGINT or
 * SIGTERM arrives, once removeNotedFilesOnTerminationSignals has installed the handler.
 */
#include "platform/TempDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>

namespace talvex {

std::filesystem::path talvexTemporaryDirectory() {
    // Only an absolute XDG_RUNTIME_DIR is used. Otherwise the folder is one in /tmp named after
    // the uid, such as talvex-1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "talvex";
    return std::filesystem::path("/tmp") / ("talvex-" + std::to_string(getuid()));
}

std::optional<std::filesystem::path> ensureTalvexTemporaryDirectory() {
    const auto dir = talvexTemporaryDirectory();
    // An existing folder is accepted here and checked below, since another process may have made
    // it first.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    // lstat: a symbolic link planted in /tmp by someone else is refused.
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
    // A folder with any group or other bits is tightened to 0700 and refused if that fails.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

namespace {

struct FileId {
    dev_t dev;
    ino_t ino;
    // Orders by device and then inode, so a std::set can hold the ids.
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// The files some process of this user has open, read from /proc/*/fd on the
// first question only: a start-up with nothing old to remove never scans.
class OpenFiles {
public:
    bool contains(const struct stat& st) {
        if (!scanned_) scan();
        return open_.count({st.st_dev, st.st_ino}) > 0;
    }

private:
    void scan() {
        scanned_ = true;
        std::error_code ec;
        for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = proc.path().filename().string();
            // Only numeric entries are processes. An fd folder that cannot be listed, such as
            // another user's, ends its iterator through the error code and is skipped.
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code fdError;
            for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
                struct stat st {};
                // stat follows each fd link to the open file itself, which gives that file's
                // device and inode.
                if (::stat(fd.path().c_str(), &st) == 0) open_.insert({st.st_dev, st.st_ino});
            }
        }
    }
    bool scanned_ = false;
    std::set<FileId> open_;
};

// True when `path` (for a folder: anything in it) changed within `minimumAge` or is open.
bool inUseOrRecent(const std::filesystem::path& path, OpenFiles& open, std::chrono::seconds minimumAge,
                   int depth = 0) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (std::chrono::system_clock::now() - changed < minimumAge) return true;
    if (open.contains(st)) return true;
    // Recursion stops at 16 levels below the entry; anything deeper is not examined.
    if (S_ISDIR(st.st_mode) && depth < 16) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec))
            if (inUseOrRecent(entry.path(), open, minimumAge, depth + 1)) return true;
    }
    return false;
}

void removeEntry(const std::filesystem::path& path) {
    std::error_code ec;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) std::filesystem::remove_all(path, ec);  // remove_all never follows links
    else ::unlink(path.c_str());
}

// ".NAME.XXXXXX": mkstemp's six characters after the file's own name.
bool isInterruptedWriteName(const std::string& name) {
    // Nine characters is the shortest such name: "." plus a one-letter name, then "." and six
    // characters, as in ".a.Ab12Cd", where dot = 9 - 7 = 2.
    if (name.size() < 9 || name[0] != '.') return false;
    const std::size_t dot = name.size() - 7;
    if (name[dot] != '.') return false;
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// A name mkstemp or mkdtemp made from `prefix` followed by "XXXXXX".
bool endsInSixRandomCharacters(const std::string& name, std::size_t prefixLength) {
    if (name.size() != prefixLength + 6) return false;
    for (std::size_t i = prefixLength; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// ".NAME.download-XXXXXX" or ".extract-XXXXXX".
bool isInterruptedDownloadName(const std::string& name, bool folder) {
    // ".extract-" is nine characters, so the six random characters start at index 9.
    if (folder) return name.rfind(".extract-", 0) == 0 && endsInSixRandomCharacters(name, 9);
    const std::size_t mark = name.rfind(".download-");
    // mark > 1 requires a non-empty NAME between the leading dot and ".download-". That marker is
    // ten characters long, which puts the random part at mark + 10.
    return name.size() > 1 && name[0] == '.' && mark != std::string::npos && mark > 1 &&
           endsInSixRandomCharacters(name, mark + 10);
}

}  // namespace

void purgeInterruptedDownloads(const std::filesystem::path& folder, std::chrono::seconds minimumAge) {
    std::error_code ec;
    OpenFiles open;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        // Links and other kinds of entry are never removed.
        if (!isFolder && !S_ISREG(st.st_mode)) continue;
        if (!isInterruptedDownloadName(entry.path().filename().string(), isFolder)) continue;
        if (!inUseOrRecent(entry.path(), open, minimumAge)) removeEntry(entry.path());
    }
}

void purgeTalvexTemporaryDirectory(std::chrono::seconds minimumAge) {
    const auto dir = talvexTemporaryDirectory();
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return;  // never follow a link out of the folder
    OpenFiles open;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (!inUseOrRecent(entry.path(), open, minimumAge)) removeEntry(entry.path());
}

void purgeInterruptedWrites(const std::filesystem::path& folder, std::chrono::seconds minimumAge) {
    std::error_code ec;
    OpenFiles open;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!isInterruptedWriteName(entry.path().filename().string())) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!inUseOrRecent(entry.path(), open, minimumAge)) ::unlink(entry.path().c_str());
    }
}

namespace {

// Paths a signal handler reads: fixed buffers, each published by its state.
struct NotedFile {
    std::atomic<int> state{0};  // 0 empty, 1 being written, 2 ready
    char path[PATH_MAX];
};
constexpr int kNotedFiles = 16;
NotedFile notedFiles[kNotedFiles];
std::atomic<unsigned> nextNotedFile{0};

// Only unlink, signal and raise are called here, with errno restored around them. Raising the
// signal again with default handling ends the process the way the signal would have.
void removeNotedFilesAndEnd(int signal) {
    const int savedErrno = errno;
    for (auto& noted : notedFiles)
        if (noted.state.load(std::memory_order_acquire) == 2) ::unlink(noted.path);
    errno = savedErrno;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void removeOnTerminationSignal(const std::filesystem::path& file) {
    const std::string& text = file.native();
    // Paths too long for the fixed buffer are not noted.
    if (text.empty() || text.size() >= PATH_MAX) return;
    // Slots are used in turn and wrap around: the seventeenth file noted overwrites the first,
    // which is then no longer removed.
    NotedFile& noted = notedFiles[nextNotedFile.fetch_add(1) % kNotedFiles];
    // State 1 during the copy keeps the handler from unlinking a half-written path, including a
    // slot that held an earlier, ready path.
    noted.state.store(1, std::memory_order_release);
    std::memcpy(noted.path, text.c_str(), text.size() + 1);
    noted.state.store(2, std::memory_order_release);
}

void removeNotedFilesOnTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = removeNotedFilesAndEnd;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores default handling when the handler runs, so a second signal ends the
    // process at once.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace talvex
