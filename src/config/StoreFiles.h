#pragma once
// What the JSON stores under ~/.talvex share: date forms, the JSON text form of
// config.json, whole-file reads, user-perceived character counting, and moving
// an unreadable file aside before a store starts empty. Any thread; no state.
// Parsing and reading their values: config/JSONDecoding.h.
#include "config/JSONDecoding.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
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
// "+HH:MM" / "+HHMM" offset. Nothing for anything else.
std::optional<Date> parseISO8601(std::string_view text);

// Sorted keys; pretty (two-space indent, final line break) or compact; "/"
// written as "\/" like config.json; invalid UTF-8 replaced, never thrown.
std::string encodeStoreJSON(const nlohmann::json& value, bool pretty = true);

// The whole file. Nothing when it does not exist; throws std::system_error
// (naming the file) when it exists but cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Moves `file` to "NAME.corrupt-YYYYMMDD-HHMMSS" beside it (a counter is added
// when that name is taken) and prints one line saying why and where. Returns
// the new path, or nothing when the move failed (the line says so too).
std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& file,
                                                          const std::string& reason);

// A store's file read and decoded by `decode` (which throws StoreDecodeError).
// Nothing when the file is missing; a file that cannot be read or decoded is
// moved aside (above) and nothing is returned, so that the store starts empty.
template <typename Decode>
auto loadStoreFile(const std::filesystem::path& file, Decode decode)
    -> std::optional<decltype(decode(std::string()))> {
    std::optional<std::string> data;
    try {
        data = readWholeFile(file);
    } catch (const std::system_error& e) {
        moveCorruptFileAside(file, e.code().message());
        return std::nullopt;
    }
    if (!data) return std::nullopt;
    try {
        return decode(*data);
    } catch (const StoreDecodeError& e) {
        moveCorruptFileAside(file, e.what());
        return std::nullopt;
    }
}

// Number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view utf8);
// The first `count` user-perceived characters of UTF-8 text, never splitting one.
std::string prefixCharacters(std::string_view utf8, std::size_t count);
// The byte offset where each user-perceived character ends, in order.
std::vector<std::size_t> characterEnds(std::string_view utf8);

}  // namespace talvex
