/*
 * Implements the UTF-8 helpers with ICU. Code-point scans run the U8_NEXT/U8_PREV macros directly
 * on the bytes, and case mapping round-trips through icu::UnicodeString in the root locale.
 * Grapheme boundaries come from a per-thread character BreakIterator over a UTF-8 UText.
 * forEachCharacterEnd is the single boundary walker behind characterCount, prefixCharacters and
 * characterEnds; each passes a callback that returns false to stop early. When ICU cannot supply
 * the iterator, the walker falls back to code-point boundaries found from UTF-8 continuation
 * bytes.
 */
#include "core/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace talvex {

namespace {

// U8_NEXT reports an ill-formed sequence as a negative value, which is kept away from the ICU
// property call; such bytes count as non-white.
bool isWhite(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool isBlank(UChar32 c) { return c == u'\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isLineBreak(UChar32 c) {
    // 0x0A to 0x0D are LF, VT, FF and CR; NEL, LS and PS complete the set named in the header.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// A character break iterator per thread: creating one costs far more than using it.
icu::BreakIterator* characterBreaker() {
    // thread_local gives every thread its own iterator, so the iterator's position is never shared
    // between threads; it stays null if creation failed, which sends every walk to the fallback.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return breaker.get();
}

// Calls f(byteOffset) at every character boundary after the start, in order,
// until f returns false. The text is read lazily, so stopping early reads only
// its start. Falls back to code points when ICU is unusable.
template <typename F>
void forEachCharacterEnd(std::string_view utf8, F&& f) {
    icu::BreakIterator* breaker = characterBreaker();
    UErrorCode status = U_ZERO_ERROR;
    // The UText wraps the UTF-8 bytes themselves, so the offsets the break iterator returns are
    // byte offsets into utf8.
    UText* text = breaker ? utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status) : nullptr;
    if (breaker && text && U_SUCCESS(status)) {
        breaker->setText(text, status);
        if (U_SUCCESS(status)) {
            breaker->first();
            // first() sits on offset 0 and each next() yields the following boundary, so offset 0
            // is never reported and the last offset reported for non-empty text is utf8.size().
            for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; end = breaker->next())
                if (!f(static_cast<std::size_t>(end))) break;
            // Leave the iterator on text that outlives this call.
            static const icu::UnicodeString kEmpty;
            // Without this, the iterator would keep pointing at utf8 and the closed UText after
            // the caller's string is gone.
            breaker->setText(kEmpty);
            utext_close(text);
            return;
        }
    }
    if (text) utext_close(text);
    // Each step takes a lead byte plus its continuation bytes: for "aé" the callback sees 1 and
    // then 3, because é takes two bytes.
    for (std::size_t i = 0; i < utf8.size();) {
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        if (!f(i)) break;
    }
}

// Counts the runs of code points that are not separators.
template <typename IsSeparator>
int countRuns(std::string_view utf8, IsSeparator isSeparator) {
    const auto* p = bytes(utf8);
    const auto length = static_cast<int32_t>(utf8.size());
    int count = 0;
    bool inWord = false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        const bool separator = isSeparator(c);
        // A run starts at a non-separator that follows a separator or the start of the text, so "a
        // b" gives 2 and "" gives 0.
        if (!separator && !inWord) ++count;
        inWord = !separator;
    }
    return count;
}

}  // namespace

std::string trimmed(std::string_view utf8) {
    const auto* p = bytes(utf8);
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, length, c);
        // Trimming stops at the first non-white code point, and an invalid byte decodes as
        // negative and so also stops it.
        if (!isWhite(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // Using start as the lower bound keeps the backward scan out of the leading white space
        // already skipped; an all-white text leaves end equal to start and returns an empty
        // string.
        U8_PREV(p, start, previous, c);
        if (!isWhite(c)) break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string asciiTrimmed(std::string_view text, std::string_view whiteSpace) {
    const auto begin = text.find_first_not_of(whiteSpace);
    if (begin == std::string_view::npos) return {};
    // Once a non-white byte exists, find_last_not_of finds one at or after begin, so for "  ab "
    // begin is 2, the last is 3 and the length is 2.
    return std::string(text.substr(begin, text.find_last_not_of(whiteSpace) - begin + 1));
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString u = toUnicode(utf8);
    // Full case mapping can change the length, and uppercasing "ß" gives "SS"; the root locale
    // applies no language-specific rules.
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString u = toUnicode(utf8);
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

bool isValidUTF8(std::string_view text) {
    const auto* p = bytes(text);
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        // U8_NEXT still advances i past an ill-formed or truncated sequence, so the loop always
        // ends, and a negative value marks the text invalid.
        if (c < 0) return false;
    }
    return true;
}

int wordCount(std::string_view utf8) {
    // Invalid bytes decode as negative, which neither predicate accepts, so they count as word
    // characters.
    return countRuns(utf8, [](UChar32 c) { return isBlank(c) || isLineBreak(c); });
}

int spaceSeparatedWordCount(std::string_view text) {
    int count = 0;
    bool inWord = false;
    for (char c : text) {
        // Only the space byte separates, so tabs and newlines belong to words: "a\tb c" counts 2.
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The `<=` together with the npos break handles a trailing space: start reaches size, find
    // fails, the empty piece is skipped and the loop stops. "a  b" gives "a" and "b", and "" gives
    // nothing.
    while (start <= text.size()) {
        const std::size_t blank = text.find(' ', start);
        const std::size_t end = blank == std::string_view::npos ? text.size() : blank;
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    return pieces;
}

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    // Empty text gives 0, because the first boundary request already returns DONE.
    forEachCharacterEnd(utf8, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view utf8, std::size_t count) {
    if (count == 0) return {};
    // cut starts as the whole text, so a count larger than the number of characters returns
    // everything; returning false stops the walk at the count-th end.
    std::size_t seen = 0, cut = utf8.size();
    forEachCharacterEnd(utf8, [&](std::size_t end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return std::string(utf8.substr(0, cut));
}

std::vector<std::size_t> characterEnds(std::string_view utf8) {
    std::vector<std::size_t> ends;
    forEachCharacterEnd(utf8, [&](std::size_t end) {
        ends.push_back(end);
        return true;
    });
    return ends;
}

}  // namespace talvex
