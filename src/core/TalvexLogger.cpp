#include "core/TalvexLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace talvex {

namespace {
std::string formatUTC(const char* pattern) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}
// Creates each missing folder of `dir` readable by the user alone (0700);
// folders that exist keep their mode. True when `dir` is a folder at the end.
bool createPrivateDirectories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The log opened for appending, created 0600. Never blocks (a FIFO in its
// place is refused) and never follows into anything but a regular file.
std::FILE* openLogFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);  // blocking writes from here on
    std::FILE* handle = ::fdopen(fd, "ab");
    if (!handle) ::close(fd);
    return handle;
}

}  // namespace

TalvexLogger& TalvexLogger::shared() {
    // Never destroyed: queued lines may still arrive during process exit.
    static auto* instance = new TalvexLogger();
    return *instance;
}

TalvexLogger::TalvexLogger() = default;

TalvexLogger::~TalvexLogger() {
    queue_.sync([this] {
        if (fileHandle_) std::fclose(fileHandle_);
        fileHandle_ = nullptr;
    });
}

std::string TalvexLogger::iso8601Now() { return formatUTC("%Y-%m-%dT%H:%M:%SZ"); }

void TalvexLogger::bootstrap(const std::filesystem::path& logsDirectory) {
    queue_.sync([&] {
        auto fail = [this] {
            if (fileHandle_) std::fclose(fileHandle_);
            fileHandle_ = nullptr;
            logFileURL_.reset();
        };
        if (!createPrivateDirectories(logsDirectory)) return fail();
        const auto file = logsDirectory / "talvex.log";
        // Append mode creates a missing file and always writes at the end.
        std::FILE* handle = openLogFile(file);
        if (!handle) return fail();
        if (fileHandle_) std::fclose(fileHandle_);
        fileHandle_ = handle;
        logFileURL_ = file;
        write("[boot] logger started at " + formatUTC("%Y-%m-%d %H:%M:%S +0000"));
    });
}

void TalvexLogger::log(const std::string& message) {
    queue_.async([this, message] { write(message); });
}

void TalvexLogger::flush() {
    queue_.sync([] {});
}

std::optional<std::filesystem::path> TalvexLogger::logFileURL() {
    std::optional<std::filesystem::path> result;
    queue_.sync([&] { result = logFileURL_; });
    return result;
}

void TalvexLogger::write(const std::string& message) {
    if (!fileHandle_) return;
    // Appended piece by piece (GCC 12 warns falsely on a chain of operator+ here).
    std::string line;
    const std::string stamp = iso8601Now();
    line.reserve(stamp.size() + message.size() + 4);
    line.append("[").append(stamp).append("] ").append(message).append("\n");
    // One fwrite per line and a flush, so a crash loses at most the line being written.
    if (std::fwrite(line.data(), 1, line.size(), fileHandle_) == line.size()) std::fflush(fileHandle_);
}

}  // namespace talvex
