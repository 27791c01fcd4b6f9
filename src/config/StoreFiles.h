#pragma once
// What the JSON stores under ~/.talvex share: date forms, the JSON text form of
// config.json, whole-file reads, user-perceived character counting, and moving
// an unreadable file aside before a store starts empty. Any thread; no state.
// Parsing and reading their values: config/JSONDecoding.h.
#include "config/JSONDecoding.h"
#include "core/UnicodeText.h"  // the stores count user-perceived characters with characterCount & co.
#include "platform/FileLock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace talvex {

using Date = std::chrono::system_clock::time_point;

// The default date form of the stores: seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);
// `date` as it reads back from that form (a new record equals its stored copy).
Date representableDate(Date date);

// "2025-01-31T08:15:00Z" (UTC, whole seconds).
std::string iso8601String(Date date);
// Accepts "YYYY-MM-DDTHH:MM:SS", optional fractional seconds, then "Z" or a
// "+HH:MM" / "+HHMM" offset. Nothing for anything else, and for dates outside
// about the years 1685 to 2255, which a Date cannot hold.
std::optional<Date> parseISO8601(std::string_view text);

// Sorted keys; pretty (two-space indent, final line break) or compact; "/"
// written as "\/" like config.json; invalid UTF-8 replaced, never thrown.
std::string encodeStoreJSON(const nlohmann::json& value, bool pretty = true);

// Larger files are refused unread: Talvex never writes files near that size.
inline constexpr std::size_t maxConfigFileBytes = std::size_t{16} << 20;
inline constexpr std::size_t maxStoreFileBytes = std::size_t{256} << 20;

// A user's file that is not read at all: not a regular file (a folder, a
// named pipe, a device, a socket), a link to nothing or a loop of links, or
// larger than its limit. It is never moved aside or written over. The message
// ("Cannot read PATH: it is …") says what is there; callers add what to do.
class UnusableFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file, following links. Never blocks: what is not a regular file
// is refused before a byte is read, and at most `maxBytes` are read. Nothing
// when neither a file nor a link is there; UnusableFileError as above; throws
// std::system_error (naming the file) when it exists but cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes = maxStoreFileBytes);

// The lock two Talvex processes take before they change `file` or move it
// aside: "NAME.lock" beside it, held until the result is destroyed. Nothing
// when the lock file cannot be made (a folder nobody may write to, where no
// save can succeed either); the caller then goes on without it.
std::optional<FileLock> lockStoreFile(const std::filesystem::path& file);

// Moves `file` to "NAME.corrupt-YYYYMMDD-HHMMSS" beside it (a counter is added
// when that name is taken) and prints one line saying why and where. Returns
// the new path, or nothing when the move failed (the line says so too).
std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file,
                                                          const std::string& reason);

// Prints one notice line on standard error.
void printStoreLine(const std::string& line);

// What loadStoreFile found.
template <typename T>
struct LoadedStoreFile {
    std::optional<T> contents;  // nothing: no file, or it was moved aside
    // Set when an unusable file is in the way: the line to print ("Cannot read
    // PATH: …. Talvex leaves it as it is " + `whileUnusable`). The store must
    // not save over that file.
    std::string unusable;

    // Prints `unusable` when set; true when the store may save over its file.
    bool reportAndMaySave() const {
        if (!unusable.empty()) printStoreLine(unusable);
        return unusable.empty();
    }
};

// A store's file read and decoded by `decode` (which throws StoreDecodeError).
// A file that cannot be read or decoded is moved aside (above), so that the
// store starts empty; an unusable one is left alone and reported.
template <typename Decode>
auto loadStoreFile(const std::filesystem::path& file, const std::string& whileUnusable, Decode decode)
    -> LoadedStoreFile<decltype(decode(std::string()))> {
    // One attempt: the contents, the unusable file's report, or why it failed.
    struct Attempt {
        LoadedStoreFile<decltype(decode(std::string()))> loaded;
        std::optional<std::string> failure;
    };
    auto attempt = [&]() -> Attempt {
        std::optional<std::string> data;
        try {
            data = readWholeFile(file, maxStoreFileBytes);
        } catch (const UnusableFileError& e) {
            return {{std::nullopt, std::string(e.what()) + ". Talvex leaves it as it is " + whileUnusable}, {}};
        } catch (const std::system_error& e) {
            return {{}, e.code().message()};
        }
        if (!data) return {};
        try {
            return {{decode(*data), {}}, {}};
        } catch (const StoreDecodeError& e) {
            return {{}, std::string(e.what())};
        }
    };
    Attempt first = attempt();
    if (!first.failure) return std::move(first.loaded);
    // Another Talvex process may have replaced the file since: read it again
    // under the lock its writers take, and move aside only what still fails.
    const auto lock = lockStoreFile(file);
    Attempt again = attempt();
    if (again.failure) moveCorruptFileAside(file, *again.failure);
    return std::move(again.loaded);
}

}  // namespace talvex
