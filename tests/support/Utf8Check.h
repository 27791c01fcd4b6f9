#pragma once
// Whether a byte string is valid UTF-8: the text functions' promise for any input.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace talvex::testing {

inline bool isValidUtf8(const std::string& s) {
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// For fuzz targets: aborts, naming `what`, when `out` is not valid UTF-8.
inline void requireValidUtf8(const std::string& out, const char* what) {
    if (!isValidUtf8(out)) {
        std::fprintf(stderr, "%s produced invalid UTF-8\n", what);
        std::abort();
    }
}

}  // namespace talvex::testing
