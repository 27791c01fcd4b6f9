#pragma once
// Parsing and reading the JSON files under ~/.talvex: config.json and the
// stores (history, statistics, profile, meeting notes). Every failure is a
// JSONDecodeError whose message names the file and the key path of the bad
// value ("voiceWorkflows[3].actionType", "[12].createdAt"), or the byte offset
// where no key is known. A message quotes at most a short, flat excerpt of a
// value or key, so a hostile file cannot make it long or deep. Any thread; no state.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// A file's text that is not usable JSON, or a value of the wrong kind. The
// message is complete: file, key (or byte offset) and what was expected.
class JSONDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The stores' decoders throw it under this name.
using StoreDecodeError = JSONDecodeError;

// "[i]": the key of a list element in key paths.
std::string elementKey(std::size_t index);

// Documents nested deeper than this are refused while parsing, before a tree
// is built: nothing that walks a value recursively can then run out of stack.
inline constexpr std::size_t maxJSONNesting = 512;

// A value as a message quotes it: a string's JSON text cut after its first 60
// characters (never inside one) and followed by "…"; "an array" or "an
// object" for those; other values as their JSON text.
std::string valueExcerpt(const nlohmann::json& value);

// Parses one file and reads its values.
class JSONFileReader {
public:
    // How a file's messages and null values read.
    enum class Rules {
        // config.json: "FILE: not valid JSON (at byte N). Fix the file or move
        // it away to start with defaults."; a required key holding null is a
        // value of the wrong type; a bad UUID is quoted.
        configuration,
        // The stores: "FILE is not valid JSON (at byte N)."; a required key
        // holding null is missing; a bad UUID is not quoted.
        store,
    };

    JSONFileReader(std::string fileName, Rules rules) : file_(std::move(fileName)), rules_(rules) {}

    // The whole document. Refuses bad syntax (the message names the byte),
    // numbers beyond a double's range and nesting deeper than maxJSONNesting
    // (both name the key path, or the byte when the value is the document).
    [[nodiscard]] nlohmann::json parse(const std::string& text) const;

    // Throws: FILE: "KEY" must be EXPECTED. A long key path is cut short.
    [[noreturn]] void fail(const std::string& key, const std::string& expected) const;

    // `where` is the key path of `object` ("" at the top).
    const nlohmann::json& required(const nlohmann::json& object, const char* field, const std::string& where) const;
    // Missing or null: nothing.
    static const nlohmann::json* optional(const nlohmann::json& object, const char* field);

    std::string string(const nlohmann::json& v, const std::string& key) const;
    bool boolean(const nlohmann::json& v, const std::string& key) const;
    // A JSON integer, or a float with an integral value, that fits in 64 bits.
    std::int64_t integer(const nlohmann::json& v, const std::string& key) const;
    double number(const nlohmann::json& v, const std::string& key) const;
    // Upper-case canonical form.
    std::string uuid(const nlohmann::json& v, const std::string& key) const;
    std::vector<std::string> stringArray(const nlohmann::json& v, const std::string& key) const;
    std::map<std::string, std::string> stringMap(const nlohmann::json& v, const std::string& key) const;
    // Seconds since 2001-01-01, within a few centuries of it.
    std::chrono::system_clock::time_point referenceDate(const nlohmann::json& v, const std::string& key) const;
    // See parseISO8601.
    std::chrono::system_clock::time_point isoDate(const nlohmann::json& v, const std::string& key) const;

    // Each element of `array`, which must be an object, given with its key
    // path (KEY[i]) to `decodeOne`; the results in order.
    template <typename DecodeOne>
    auto objects(const nlohmann::json& array, const std::string& key, DecodeOne decodeOne) const {
        std::vector<decltype(decodeOne(array, key))> out;
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            const std::string k = key + elementKey(i);
            const nlohmann::json& item = array[i];
            if (!item.is_object()) fail(k, "an object");
            out.push_back(decodeOne(item, k));
        }
        return out;
    }

    // A string that `parse` turns into a value; otherwise
    // FILE: "KEY" must be EXPECTED (found VALUE).
    template <typename Parse>
    auto choice(const nlohmann::json& v, const std::string& key, const std::string& expected, Parse parse) const {
        if (v.is_string()) {
            if (auto e = parse(v.get_ref<const std::string&>())) return *e;
        }
        fail(key, expected + " (found " + valueExcerpt(v) + ")");
    }

private:
    [[noreturn]] void failSyntax(std::size_t byte) const;

    std::string file_;
    Rules rules_;
};

}  // namespace talvex
