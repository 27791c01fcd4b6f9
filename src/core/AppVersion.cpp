/*
 * Turns the build-time version macros into trimmed strings, with fixed fallbacks when a macro is
 * undefined or blank.
 */
#include "core/AppVersion.h"

#ifndef TALVEX_SHORT_VERSION
#define TALVEX_SHORT_VERSION ""
#endif
#ifndef TALVEX_BUILD_NUMBER
#define TALVEX_BUILD_NUMBER ""
#endif

namespace talvex::AppVersion {

// Null counts as empty. "  1.2.3\n" gives "1.2.3", and a string of only whitespace gives the
// fallback.
std::string versionOr(const char* value, const char* fallback) {
    std::string v = value ? value : "";
    const char* ws = " \t\r\n\v\f";
    const auto first = v.find_first_not_of(ws);
    if (first == std::string::npos) return fallback;
    const auto last = v.find_last_not_of(ws);
    return v.substr(first, last - first + 1);
}

std::string shortVersion() { return versionOr(TALVEX_SHORT_VERSION, "0.0.0-dev"); }
std::string buildNumber() { return versionOr(TALVEX_BUILD_NUMBER, "0"); }

}  // namespace talvex::AppVersion
