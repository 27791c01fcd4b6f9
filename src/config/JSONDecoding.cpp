/*
 * Parses a file's text with nlohmann's SAX interface through a layer that tracks the key path and
 * nesting depth, then turns any failure into a JSONDecodeError. The message uses the key path when
 * one is known and the byte offset otherwise. The reader methods each check one value's JSON type
 * and range and throw through `fail` with the caller's key path. Rules changes the syntax message,
 * how a required null is treated and whether a bad UUID is quoted. Values and keys that appear in
 * messages are cut to short excerpts.
 */
#include "config/JSONDecoding.h"

#include "config/Catalogues.h"
#include "config/StoreFiles.h"

#include <algorithm>
#include <cmath>

namespace talvex {

using nlohmann::json;

// For example, 12 gives "[12]". Both path() and objects() build element paths with it.
std::string elementKey(std::size_t index) {
    std::string key = "[";  // appended: GCC 12 warns falsely on "[" + string
    key += std::to_string(index);
    key += "]";
    return key;
}

namespace {

// Counted in characters, not bytes: one for value excerpts, one for quoted key paths.
constexpr std::size_t kValueExcerptCharacters = 60;
constexpr std::size_t kKeyExcerptCharacters = 100;

// `text` as a JSON string, cut after `characters` user-perceived characters
// with "…" after it. At most four bytes a character are looked at, so one
// endless "character" (a base and a million accents) is cut too.
std::string quotedExcerpt(std::string_view text, std::size_t characters) {
    // With 60 characters the window is at most 240 bytes. If the byte at the limit is a UTF-8
    // continuation byte (10xxxxxx), the loop steps back to its lead byte, so the substring never
    // ends inside a code point.
    std::size_t limit = std::min(text.size(), characters * 4);
    while (limit > 0 && limit < text.size() && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    const std::string cut = prefixCharacters(text.substr(0, limit), characters);
    // Compact output with ensure_ascii off keeps non-ASCII text as it is. The replace handler
    // turns invalid UTF-8 into U+FFFD instead of letting dump throw.
    std::string out = json(cut).dump(-1, ' ', false, json::error_handler_t::replace);
    // The ellipsis is added only when something was actually cut.
    if (cut.size() < text.size()) out += "\u2026";
    return out;
}

// A number's text as the parser saw it (ASCII), cut like a value.
std::string tokenExcerpt(const std::string& token) {
    // A 61-byte token becomes its first 60 bytes plus "…". Cutting by bytes is enough because
    // number text is ASCII.
    if (token.size() <= kValueExcerptCharacters) return token;
    return token.substr(0, kValueExcerptCharacters) + "\u2026";
}

// nlohmann's own tree builder, fed through a layer that keeps the key path of
// the value being read and stops at maxJSONNesting. nlohmann parses without
// recursion; the limit keeps every later walk over the tree shallow.
class TrackingTreeBuilder {
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<json>;

    // With exceptions off, the builder reports errors through its return values, so this layer's
    // own failure_ stays the only record.
    explicit TrackingTreeBuilder(json& root) : builder_(root, /*allow_exceptions=*/false) {}

    // Each scalar is passed to the builder first, then counted as one finished element of the
    // enclosing array.
    bool null() { return builder_.null() && valueRead(); }
    bool boolean(bool v) { return builder_.boolean(v) && valueRead(); }
    bool number_integer(json::number_integer_t v) { return builder_.number_integer(v) && valueRead(); }
    bool number_unsigned(json::number_unsigned_t v) { return builder_.number_unsigned(v) && valueRead(); }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        return builder_.number_float(v, text) && valueRead();
    }
    bool string(json::string_t& v) { return builder_.string(v) && valueRead(); }
    bool binary(json::binary_t& v) { return builder_.binary(v) && valueRead(); }
    // enter runs before the builder, so a container that is too deep is refused before any node is
    // made for it.
    bool start_object(std::size_t elements) { return enter(false) && builder_.start_object(elements); }
    // A key only arrives inside an object, so frames_ has a last frame. Each member overwrites the
    // previous key.
    bool key(json::string_t& k) {
        frames_.back().key = k;
        return builder_.key(k);
    }
    // The frame is popped first, so the finished container then counts as one element of its
    // parent array.
    bool end_object() { return builder_.end_object() && leave(); }
    bool start_array(std::size_t elements) { return enter(true) && builder_.start_array(elements); }
    bool end_array() { return builder_.end_array() && leave(); }
    // Returning false stops sax_parse. An error with id 406 is recorded as numberOutOfRange and
    // every other error as syntax, together with the path at that point.
    bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& e) {
        failure_ = Failure{e.id == 406 ? Failure::numberOutOfRange : Failure::syntax, position, lastToken, path()};
        return false;
    }

    struct Failure {
        enum Kind { syntax, numberOutOfRange, tooDeep } kind;
        std::size_t byte;
        std::string token;
        std::string path;  // empty for the document itself
    };
    [[nodiscard]] const std::optional<Failure>& failure() const { return failure_; }

private:
    struct Frame {
        bool array;
        // Incremented after each finished element, so it equals the index of the element being
        // read.
        std::size_t index = 0;  // arrays: the element being read
        std::string key;        // objects: the key being read
    };

    bool enter(bool array) {
        // 512 open containers are allowed and the 513th is refused. Byte 0 is recorded because
        // this failure is reported by path.
        if (frames_.size() >= maxJSONNesting) {
            failure_ = Failure{Failure::tooDeep, 0, {}, path()};
            return false;
        }
        frames_.push_back(Frame{array, 0, {}});
        return true;
    }
    bool leave() {
        frames_.pop_back();
        return valueRead();
    }
    bool valueRead() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    // The key path of the value being read, as the decoders write it.
    [[nodiscard]] std::string path() const {
        // Frames for object "voiceWorkflows", array at index 3 and object "actionType" give
        // "voiceWorkflows[3].actionType". A top-level array gives "[12].createdAt", because a dot
        // is only added once out is non-empty.
        std::string out;
        for (const Frame& f : frames_) {
            if (f.array) {
                out += elementKey(f.index);
            } else {
                if (!out.empty()) out += '.';
                out += f.key;
            }
        }
        return out;
    }

    Builder builder_;
    std::vector<Frame> frames_;
    std::optional<Failure> failure_;
};

}  // namespace

std::string valueExcerpt(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return quotedExcerpt(value.get_ref<const std::string&>(), kValueExcerptCharacters);
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    case json::value_t::binary:
        return "binary data";
    default:
        return value.dump();  // a number, true, false or null: short
    }
}

json JSONFileReader::parse(const std::string& text) const {
    json root;
    TrackingTreeBuilder builder(root);
    bool parsed = false;
    try {
        parsed = json::sax_parse(text, &builder);
    } catch (const json::exception&) {
        // Reported through parse_error above; anything else thrown is still a bad file.
    }
    if (parsed) return root;
    const auto& failure = builder.failure();
    // A false result with no recorded failure, such as a throw that did not come through
    // parse_error, is reported at byte 0.
    if (!failure) failSyntax(0);
    using Failure = TrackingTreeBuilder::Failure;
    switch (failure->kind) {
    case Failure::tooDeep:
        // fail never returns, so this case does not fall through.
        fail(failure->path, "nested no more than " + std::to_string(maxJSONNesting) + " levels deep");
    case Failure::numberOutOfRange:
        // An out-of-range number that is the whole document has an empty path and falls through to
        // the byte-offset message.
        if (!failure->path.empty())
            fail(failure->path, "a number between -1.7e308 and 1.7e308 (found " + tokenExcerpt(failure->token) + ")");
        [[fallthrough]];
    case Failure::syntax:
        break;
    }
    failSyntax(failure->byte);
}

void JSONFileReader::failSyntax(std::size_t byte) const {
    if (rules_ == Rules::configuration)
        throw JSONDecodeError(file_ + ": not valid JSON (at byte " + std::to_string(byte) +
                              "). Fix the file or move it away to start with defaults.");
    throw JSONDecodeError(file_ + " is not valid JSON (at byte " + std::to_string(byte) + ").");
}

void JSONFileReader::fail(const std::string& key, const std::string& expected) const {
    // The key path is quoted as JSON and cut after 100 characters.
    throw JSONDecodeError(file_ + ": " + quotedExcerpt(key, kKeyExcerptCharacters) + " must be " + expected);
}

const json& JSONFileReader::required(const json& object, const char* field, const std::string& where) const {
    auto it = object.find(field);
    // Under configuration rules a present null is returned, and the caller's type reader then
    // rejects it. Under store rules it is reported as "must be present". The reported key is
    // "where.field", or just the field at the top level.
    const bool missing = it == object.end() || (rules_ == Rules::store && it->is_null());
    if (missing) fail(where.empty() ? field : where + "." + field, "present");
    // fail never returns, so end() is never dereferenced here.
    return *it;
}

// Static because it needs neither the file name nor the rules and never throws.
const json* JSONFileReader::optional(const json& object, const char* field) {
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string JSONFileReader::string(const json& v, const std::string& key) const {
    if (!v.is_string()) fail(key, "a string");
    return v.get<std::string>();
}

bool JSONFileReader::boolean(const json& v, const std::string& key) const {
    if (!v.is_boolean()) fail(key, "true or false");
    return v.get<bool>();
}

std::int64_t JSONFileReader::integer(const json& v, const std::string& key) const {
    if (v.is_number_integer()) {
        // An unsigned value such as 2^63 fails here instead of wrapping to a negative number.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            fail(key, "an integer that fits in 64 bits");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Only whole values are accepted: 3.0 gives 3, while 3.5 and 1e19 fail. The 9.2e18 bound
        // stays below 2^63, so the cast is always in range.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    fail(key, "an integer");
}

double JSONFileReader::number(const json& v, const std::string& key) const {
    // JSON integers pass as well and are converted to double.
    if (!v.is_number()) fail(key, "a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(key, "a finite number");
    return d;
}

std::string JSONFileReader::uuid(const json& v, const std::string& key) const {
    const std::string s = string(v, key);
    // An empty result means the text was not recognised as a UUID.
    std::string canonical = canonicalUUID(s);
    if (canonical.empty()) {
        // A store's text ends up in diagnostics: its value is not repeated.
        if (rules_ == Rules::store) fail(key, "a UUID");
        fail(key, "a UUID such as \"00000000-0000-0000-0000-000000000001\" (found " + valueExcerpt(v) + ")");
    }
    return canonical;
}

std::vector<std::string> JSONFileReader::stringArray(const json& v, const std::string& key) const {
    // A bad element is reported under the array's key, without its index.
    if (!v.is_array()) fail(key, "an array of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) fail(key, "an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::map<std::string, std::string> JSONFileReader::stringMap(const json& v, const std::string& key) const {
    if (!v.is_object()) fail(key, "an object of strings");
    std::map<std::string, std::string> out;
    // Each value is checked under the path "key.k", for example "replacements.gemini".
    for (const auto& [k, item] : v.items()) out[k] = string(item, key + "." + k);
    return out;
}

Date JSONFileReader::referenceDate(const json& v, const std::string& key) const {
    const double seconds = number(v, key);
    // Roughly years 1750 to 2250: beyond that a date is damage, not data (and
    // soon beyond what a Date holds).
    if (std::fabs(seconds) > 8.0e9) fail(key, "a date in seconds since 2001-01-01");
    return dateFromReferenceSeconds(seconds);
}

Date JSONFileReader::isoDate(const json& v, const std::string& key) const {
    const std::string s = string(v, key);
    auto date = parseISO8601(s);
    // The bad value is quoted as a short excerpt after "found".
    if (!date) fail(key, "an ISO 8601 date such as \"2025-01-31T08:15:00Z\" (found " + valueExcerpt(v) + ")");
    return *date;
}

}  // namespace talvex
