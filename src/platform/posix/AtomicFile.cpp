#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace talvex {

namespace {
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
    throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// The file a write to `path` must replace: `path` itself, or the file a link
// there leads to (replacing the link would cut it from the file it names).
std::filesystem::path replacedFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) {  // a link to nothing, or a loop of links
        const int err = ec.value();
        const auto link = std::filesystem::read_symlink(path, ec);
        throw std::system_error(err, std::generic_category(),
                                "Cannot write through the link " + path.string() + " to " + link.string());
    }
    return resolved;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& requested, std::string_view data, unsigned mode) {
    const std::filesystem::path target = replacedFile(requested);
    // rename() would replace a file its owner made read-only: report it instead.
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        fail("Cannot replace the read-only file", target, EACCES);
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string name = ".";  // built by appending: GCC 12 warns falsely on "." + string
    name += target.filename().string();
    name += ".XXXXXX";
    std::string tmpl = (dir / name).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) fail("Cannot create a temporary file beside", target, errno);
    const std::filesystem::path tmp = tmpl;
    auto cleanup = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(what, target, err);
    };
    ::fchmod(fd, static_cast<mode_t>(mode));
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup("Cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) cleanup("Cannot flush");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot close", target, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail("Cannot replace", target, err);
    }
    // Make the rename itself durable.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace talvex
