/*
 * Text helpers on UTF-8 strings for the Gemini code: search folding through ICU that ignores case
 * and diacritics, line splitting on Unicode line breaks, small substring tests, joining, and
 * removal of Markdown code fences. Each function stands alone and keeps no state.
 */
#include "backends/gemini/GeminiText.h"

#include "core/UnicodeText.h"
#include "text/TextRegex.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace talvex::geminitext {

std::string foldedForSearch(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU cannot supply its normalisers, or decomposition fails, the function falls back to
    // plain lower-casing, so diacritics then still count in comparisons.
    if (U_FAILURE(status)) return lowercased(s);
    icu::UnicodeString decomposed = nfd->normalize(text::fromUtf8(s), status);
    if (U_FAILURE(status)) return lowercased(s);
    icu::UnicodeString stripped;
    // After NFD a letter such as "é" becomes "e" followed by a combining acute, which is a
    // non-spacing mark and is dropped. NFC then recomposes what is left, and case folding makes
    // "É" and "e" compare equal.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        // char32At returns a whole code point, so the index steps past both halves of a surrogate
        // pair.
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) composed = stripped;
    composed.foldCase();
    return text::toUtf8(composed);
}

std::vector<std::string> splitLines(std::string_view s) {
    std::vector<std::string> lines;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t lineStart = 0;
    for (int32_t i = 0; i < length;) {
        // at is the byte where the break character begins, so the piece ends there and the next
        // piece starts after it; break characters never appear in the output. Input without breaks
        // yields one line, and empty input yields one empty line.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (text::isLineBreak(c)) {
            lines.emplace_back(s.substr(static_cast<size_t>(lineStart), static_cast<size_t>(at - lineStart)));
            lineStart = i;
        }
    }
    lines.emplace_back(s.substr(static_cast<size_t>(lineStart)));
    return lines;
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
        // The length check keeps the four-byte look-ahead in range. "```JSON" is removed whole,
        // then the second pass drops every bare "```" and keeps the fenced contents in place.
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
