#pragma once
// Whether a byte string is valid UTF-8: the text functions' promise for any input.
#include <unicode/utf8.h>

#include <cstdint>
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

}  // namespace talvex::testing
