#pragma once
// What the JSON stores under ~/.talvex share: date forms, the JSON text form of
// config.json, whole-file reads, user-perceived character counting, and moving
// an unreadable file aside before a store starts empty. Any thread; no state.
#include "core/UnicodeText.h"  // the stores count user-perceived characters with characterCount & co.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Reading JSON values with errors that name the file and the key.
class JSONFieldReader {
public:
    explicit JSONFieldReader(std::string fileName) : file_(std::move(fileName)) {}
    [[noreturn]] void fail(const std::string& key, const std::string& expected) const;
    const nlohmann::json& required(const nlohmann::json& object, const char* field, const std::string& where) const;
    // Missing or null: nothing.
    static const nlohmann::json* optional(const nlohmann::json& object, const char* field);
    std::string string(const nlohmann::json& v, const std::string& key) const;
    std::int64_t integer(const nlohmann::json& v, const std::string& key) const;
    double number(const nlohmann::json& v, const std::string& key) const;
    std::string uuid(const nlohmann::json& v, const std::string& key) const;
    Date referenceDate(const nlohmann::json& v, const std::string& key) const;
    Date isoDate(const nlohmann::json& v, const std::string& key) const;

private:
    std::string file_;
};

// Thrown by JSONFieldReader and the stores' decoders; the message says what is wrong.
class StoreDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file parsed; StoreDecodeError naming the file when it is not JSON.
nlohmann::json parseStoreJSON(const std::string& text, const std::string& fileName);
// "[i]": the key of a list element in error messages.
std::string elementKey(std::size_t index);


}  // namespace talvex
