#include "platform/TempDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace talvex {

std::filesystem::path talvexTemporaryDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "talvex";
    return std::filesystem::path("/tmp") / ("talvex-" + std::to_string(getuid()));
}

std::optional<std::filesystem::path> ensureTalvexTemporaryDirectory() {
    const auto dir = talvexTemporaryDirectory();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    // lstat: a symbolic link planted in /tmp by someone else is refused.
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

void purgeTalvexTemporaryDirectory() {
    std::error_code ec;
    const auto dir = talvexTemporaryDirectory();
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) return;  // never follow a link out of the folder
    std::filesystem::remove_all(dir, ec);
}

}  // namespace talvex
