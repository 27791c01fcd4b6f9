#include "backends/gemini/GeminiText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace talvex::geminitext {

namespace {

bool isWhite(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// A fresh character iterator per call: break iterators are not thread-safe.
std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    it->setText(text);
    return it;
}

}  // namespace

std::string trimmed(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, length, c);
        if (!isWhite(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(p, start, previous, c);
        if (!isWhite(c)) break;
        end = previous;
    }
    return std::string(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string lowercased(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string uppercased(std::string_view s) {
    icu::UnicodeString u = toUnicode(s);
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string foldedForSearch(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lowercased(s);
    icu::UnicodeString decomposed = nfd->normalize(toUnicode(s), status);
    if (U_FAILURE(status)) return lowercased(s);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) composed = stripped;
    composed.foldCase();
    return toUTF8(composed);
}

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::size_t characterCount(std::string_view s) {
    const icu::UnicodeString u = toUnicode(s);
    auto it = characterIterator(u);
    if (!it) return static_cast<std::size_t>(u.countChar32());
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::string prefixCharacters(std::string_view s, std::size_t n) {
    // Only a window at the start is decoded (bodies can be megabytes); it ends
    // on a code-point boundary, and n characters rarely need more than it holds.
    const std::size_t window = n > s.size() / 64 ? s.size() : n * 64;
    std::size_t windowEnd = window;
    while (windowEnd < s.size() && windowEnd > 0 && (static_cast<unsigned char>(s[windowEnd]) & 0xC0) == 0x80) {
        --windowEnd;
    }
    const icu::UnicodeString u = toUnicode(s.substr(0, windowEnd));
    auto it = characterIterator(u);
    if (!it) return std::string(s.substr(0, n));
    int32_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t p = it->next();
        if (p == icu::BreakIterator::DONE) break;
        end = p;
    }
    return toUTF8(u.tempSubString(0, end));
}

std::vector<std::string> splitLines(std::string_view s) {
    std::vector<std::string> lines;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t lineStart = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (isLineBreak(c)) {
            lines.emplace_back(s.substr(static_cast<size_t>(lineStart), static_cast<size_t>(at - lineStart)));
            lineStart = i;
        }
    }
    lines.emplace_back(s.substr(static_cast<size_t>(lineStart)));
    return lines;
}

std::vector<std::string> splitAtBlanks(std::string_view s) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t blank = s.find(' ', start);
        const size_t end = blank == std::string_view::npos ? s.size() : blank;
        if (end > start) pieces.emplace_back(s.substr(start, end - start));
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    return pieces;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string removingCodeFences(std::string_view s) {
    static constexpr std::string_view fence = "```";
    auto lowerASCII = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string withoutJSONFences;
    withoutJSONFences.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, fence.size(), fence) == 0 && i + 7 <= s.size() && lowerASCII(s[i + 3]) == 'j' &&
            lowerASCII(s[i + 4]) == 's' && lowerASCII(s[i + 5]) == 'o' && lowerASCII(s[i + 6]) == 'n') {
            i += 7;
            continue;
        }
        withoutJSONFences += s[i++];
    }
    std::string out;
    out.reserve(withoutJSONFences.size());
    for (size_t i = 0; i < withoutJSONFences.size();) {
        if (withoutJSONFences.compare(i, fence.size(), fence) == 0) {
            i += fence.size();
            continue;
        }
        out += withoutJSONFences[i++];
    }
    return out;
}

}  // namespace talvex::geminitext
