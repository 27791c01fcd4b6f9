#include "config/JSONDecoding.h"

#include "config/Catalogues.h"
#include "config/StoreFiles.h"

#include <cmath>

namespace talvex {

using nlohmann::json;

std::string elementKey(std::size_t index) {
    std::string key = "[";  // appended: GCC 12 warns falsely on "[" + string
    key += std::to_string(index);
    key += "]";
    return key;
}

json JSONFileReader::parse(const std::string& text) const {
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        if (rules_ == Rules::configuration)
            throw JSONDecodeError(file_ + ": not valid JSON (at byte " + std::to_string(e.byte) +
                                  "). Fix the file or move it away to start with defaults.");
        throw JSONDecodeError(file_ + " is not valid JSON (at byte " + std::to_string(e.byte) + ").");
    }
}

void JSONFileReader::fail(const std::string& key, const std::string& expected) const {
    throw JSONDecodeError(file_ + ": \"" + key + "\" must be " + expected);
}

const json& JSONFileReader::required(const json& object, const char* field, const std::string& where) const {
    auto it = object.find(field);
    const bool missing = it == object.end() || (rules_ == Rules::store && it->is_null());
    if (missing) fail(where.empty() ? field : where + "." + field, "present");
    return *it;
}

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
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            fail(key, "an integer that fits in 64 bits");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    fail(key, "an integer");
}

double JSONFileReader::number(const json& v, const std::string& key) const {
    if (!v.is_number()) fail(key, "a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(key, "a finite number");
    return d;
}

std::string JSONFileReader::uuid(const json& v, const std::string& key) const {
    const std::string s = string(v, key);
    std::string canonical = canonicalUUID(s);
    if (canonical.empty()) {
        // A store's text ends up in diagnostics: its value is not repeated.
        if (rules_ == Rules::store) fail(key, "a UUID");
        fail(key, "a UUID such as \"00000000-0000-0000-0000-000000000001\" (found " + foundText(v) + ")");
    }
    return canonical;
}

std::vector<std::string> JSONFileReader::stringArray(const json& v, const std::string& key) const {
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
    for (const auto& [k, item] : v.items()) out[k] = string(item, key + "." + k);
    return out;
}

Date JSONFileReader::referenceDate(const json& v, const std::string& key) const {
    const double seconds = number(v, key);
    // Roughly years 1700 to 2300: beyond that a date is damage, not data.
    if (std::fabs(seconds) > 1.0e10) fail(key, "a date in seconds since 2001-01-01");
    return dateFromReferenceSeconds(seconds);
}

Date JSONFileReader::isoDate(const json& v, const std::string& key) const {
    const std::string s = string(v, key);
    auto date = parseISO8601(s);
    if (!date) fail(key, "an ISO 8601 date such as \"2025-01-31T08:15:00Z\" (found " + foundText(v) + ")");
    return *date;
}

std::string JSONFileReader::foundText(const json& v) {
    if (!v.is_string()) return v.dump();
    std::string out = "\"";  // appended: GCC 12 warns falsely on "\"" + string
    out += v.get_ref<const std::string&>();
    out += '"';
    return out;
}

}  // namespace talvex
