/*
 * Converts store dates between time points and two other forms, seconds since 2001 as a double and
 * ISO 8601 text, and writes JSON in the stores' escaped form. It reads a store file whole while
 * refusing anything that is not a regular file within a size limit. It also makes the per-file
 * lock and moves an unreadable file aside under a timestamped name. Nothing here keeps state.
 * readWholeFile checks the path with stat before opening and again with fstat after, so a path
 * swapped between the two checks is still refused.
 */
#include "config/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

namespace talvex {

using nlohmann::json;

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceUnixSeconds = 978307200;
// Unix seconds that a Date (64-bit nanoseconds) holds with room to spare: about
// the years 1685 to 2255.
constexpr std::int64_t kClockLimitSeconds = 9'000'000'000;
}  // namespace

// Whole seconds and nanoseconds are kept apart so that a stored value comes
// back bit for bit: x -> date -> x is exact for every finite x in range.
double secondsSinceReferenceDate(Date date) {
    using namespace std::chrono;
    // This count is negative for dates before the reference. Flooring, rather than truncating,
    // keeps the nanosecond part in [0, 1 s): -0.25 s gives whole = -1 s and nanos = 750000000,
    // summed below to -0.25.
    const auto sinceReference = duration_cast<nanoseconds>(date.time_since_epoch()) - seconds(kReferenceUnixSeconds);
    const auto whole = floor<seconds>(sinceReference);
    const auto nanos = (sinceReference - whole).count();
    return static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9;
}

Date dateFromReferenceSeconds(double value) {
    using namespace std::chrono;
    // Flooring keeps value - whole in [0, 1); for example, 10.5 gives whole 10 and nanos
    // 500000000, and -0.25 gives -1 and 750000000.
    const double whole = std::floor(value);
    // Rounding can yield exactly 1e9 for a fraction just under 1. Adding it as nanoseconds then
    // carries into the next second instead of being lost.
    const auto nanos = static_cast<std::int64_t>(std::llround((value - whole) * 1e9));
    const auto sinceUnix = seconds(static_cast<std::int64_t>(whole) + kReferenceUnixSeconds) + nanoseconds(nanos);
    // The cast truncates to the clock's tick when that tick is coarser than a nanosecond.
    return Date(duration_cast<Date::duration>(sinceUnix));
}

// Passing through the double form makes an in-memory date equal to what is later decoded from
// disk.
Date representableDate(Date date) { return dateFromReferenceSeconds(secondsSinceReferenceDate(date)); }

std::string iso8601String(Date date) {
    // Flooring sends dates before 1970 to the earlier second instead of towards zero; the
    // sub-second part is dropped.
    const auto secs = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<Date> parseISO8601(std::string_view s) {
    std::size_t i = 0;
    // Reads exactly n ASCII digits at i into out, and advances i only when all n are digits.
    auto digits = [&](std::size_t n, int& out) {
        if (i + n > s.size()) return false;
        out = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += n;
        return true;
    };
    auto expect = [&](char c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day)) return std::nullopt;
    if (!(expect('T') || expect('t')) || !digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
        !digits(2, second))
        return std::nullopt;
    // Second 60 is let through for a leap second. The day is only bounded by 31 here; month
    // lengths are checked after timegm.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    double fraction = 0;
    // A '.' or ',' must be followed by at least one digit, each worth a tenth of the one before;
    // ".25" gives 0.2 + 0.05.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        double scale = 0.1;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            fraction += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (expect('Z') || expect('z')) {
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!digits(2, oh)) return std::nullopt;
        // The offset's colon is optional, so "+05:30" and "+0530" both give 19800 seconds.
        expect(':');
        if (!digits(2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // Anything after the zone rejects the whole string.
    if (i != s.size()) return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so t is the wall time as if the offset were zero; the offset
    // is subtracted below. For example, 12:00:00+05:30 becomes 06:30:00 UTC.
    const std::time_t t = timegm(&tm);
    // timegm normalises 31 February into March: refuse such dates.
    std::tm check{};
    gmtime_r(&t, &check);
    // Skipped for second 60, because timegm rolls 23:59:60 into the next day and the comparison
    // would then fail.
    if (second < 60 && (check.tm_mday != day || check.tm_mon != month - 1)) return std::nullopt;
    // The clock counts nanoseconds in 64 bits; a date it cannot hold is refused.
    const std::int64_t unixSeconds = static_cast<std::int64_t>(t) - offsetSeconds;
    // ±9e9 seconds fits within 64-bit nanoseconds, whose limit is about ±9.22e9 seconds.
    if (unixSeconds <= -kClockLimitSeconds || unixSeconds >= kClockLimitSeconds) return std::nullopt;
    const auto whole = std::chrono::seconds(unixSeconds);
    // The fraction lies in [0, 1) and is rounded to the clock's tick, then added to the whole
    // seconds.
    const auto frac = std::chrono::round<Date::duration>(std::chrono::duration<double>(fraction));
    return Date(std::chrono::duration_cast<Date::duration>(whole) + frac);
}

std::string encodeStoreJSON(const json& value, bool pretty) {
    // nlohmann keeps object keys in a std::map, so they come out sorted.
    std::string out = value.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
    // "/" only occurs inside strings in JSON text, so escaping every one is exact.
    std::string escaped;
    // In compact output escapes often lengthen the text, so some room is reserved up front.
    escaped.reserve(out.size() + 64);
    for (char ch : out) {
        if (ch == '/') escaped += "\\/";
        else escaped += ch;
    }
    // Only pretty output ends with a line break.
    if (pretty) escaped += '\n';
    return escaped;
}

namespace {
// Words for the refusal message. It is called only for what is not a regular file, so the last
// case covers any other kind.
std::string describeKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something other than a file";
}
}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const std::string name = path.string();
    auto fail = [&](int err) { throw std::system_error(err, std::generic_category(), "Cannot read " + name); };
    auto refuse = [&](const std::string& what) { throw UnusableFileError("Cannot read " + name + ": it is " + what); };
    // Says whether the path itself is a symbolic link and, if so, gives its target text, or "?"
    // when the target cannot be read.
    auto linkTarget = [&]() -> std::optional<std::string> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(path, ec);
        return ec ? std::string("?") : target.string();
    };
    auto notAFile = [&](mode_t mode) {
        // refuse throws, so the second refuse runs only when the path is not a link.
        if (auto target = linkTarget()) refuse("a link to " + *target + ", which is " + describeKind(mode) + ", not a file");
        refuse(describeKind(mode) + ", not a file");
    };
    // maxBytes >> 20 is whole megabytes, rounded down; maxStoreFileBytes, which is 256 << 20,
    // reads as 256.
    auto tooLarge = [&] { refuse("larger than " + std::to_string(maxBytes >> 20) + " MB, far more than Talvex writes"); };

    // Looked at before opening: opening a device can act on it.
    struct stat st {};
    // stat follows links. A dangling link gives ENOENT and a loop gives ELOOP, and both are told
    // apart here from a plainly missing file.
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ELOOP) refuse("a link in a loop of links that never reaches a file");
        if (err == ENOENT) {
            if (auto target = linkTarget()) refuse("a link to " + *target + ", which does not exist");
            // Plain absence is not an error: the caller then starts empty.
            return std::nullopt;
        }
        fail(err);
    }
    if (!S_ISREG(st.st_mode)) notAFile(st.st_mode);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) tooLarge();

    // Non-blocking and checked again: the path may have been replaced since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A file that vanished between stat and open is treated as absent.
        if (errno == ENOENT) return std::nullopt;
        fail(errno);
    }
    // Closes the descriptor on every exit, including the throws from fail, refuse and tooLarge.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // fstat looks at the file actually opened, not whatever the path names now.
    if (::fstat(fd, &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode)) notAFile(st.st_mode);

    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    // Stops once more than maxBytes bytes are held, so a file that grew after the checks is read
    // to at most maxBytes plus one 64 KiB buffer.
    while (data.size() <= maxBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        // End of file with at most maxBytes bytes read: this is the whole content.
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // Reached only after more than maxBytes bytes were read.
    tooLarge();
    return std::nullopt;  // not reached
}

std::optional<FileLock> lockStoreFile(const std::filesystem::path& file) {
    try {
        // For example, "/x/history.json" is locked through "/x/history.json.lock".
        return FileLock::exclusive(file.parent_path() / (file.filename().string() + ".lock"));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void printStoreLine(const std::string& line) {
    // Notices, never output: a command's standard output carries only its result.
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file, const std::string& reason) {
    // The stamp is in UTC at one-second resolution. Two moves within the same second get "-2",
    // "-3" and so on appended.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = file.filename().string() + ".corrupt-" + stamp;
    std::filesystem::path target = file.parent_path() / base;
    std::error_code ec;
    // Candidates are checked with symlink_status, so a dangling link at a candidate name still
    // counts as taken. The loop stops at the first name reported as not found.
    for (int n = 2; std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found; ++n)
        target = file.parent_path() / (base + "-" + std::to_string(n));
    // The rename stays within the same folder. When it fails, the file is left where it was.
    std::filesystem::rename(file, target, ec);
    if (ec) {
        std::fprintf(stderr, "%s could not be read (%s) and could not be moved aside (%s); it is left in place.\n",
                     file.c_str(), reason.c_str(), ec.message().c_str());
        return std::nullopt;
    }
    std::fprintf(stderr, "%s could not be read (%s); moved it to %s and started empty.\n", file.c_str(),
                 reason.c_str(), target.c_str());
    return target;
}

}  // namespace talvex
