#pragma once
// Plain UTF-8 string helpers: trimming, letter case, word and character
// counts. Pure functions on UTF-8 std::string / std::string_view; callable
// from any thread. Bytes that are not well-formed UTF-8 never crash them: they
// count as ordinary (non-white, non-blank) characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// Removes Unicode white space (the White_Space property: blanks, no-break and
// ideographic spaces, tab, and the line breaks LF VT FF CR NEL LS PS) at both
// ends. Invalid bytes are kept.
std::string trimmed(std::string_view utf8);

// The ASCII white space of the C locale: space, tab, LF, VT, FF, CR.
inline constexpr std::string_view kASCIIWhiteSpace = " \t\n\v\f\r";
// Removes the bytes of `whiteSpace` (ASCII only) at both ends; everything else
// is kept, including Unicode white space.
std::string asciiTrimmed(std::string_view text, std::string_view whiteSpace = kASCIIWhiteSpace);

// A-Z lowered, every other byte unchanged: for matching ASCII identifiers
// (application IDs, colour names, keywords) without touching other text.
std::string asciiLowercased(std::string_view text);
// Full Unicode lower / upper case (root locale). Invalid bytes become U+FFFD.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

// True when the text is well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// Words separated by blanks (tab and the Unicode space separators) and line
// breaks.
int wordCount(std::string_view utf8);
// Words separated by the space character only (empty pieces dropped).
int spaceSeparatedWordCount(std::string_view text);
// The pieces between space characters; runs of spaces give no empty pieces.
std::vector<std::string> splitAtBlanks(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view utf8);
// The first `count` user-perceived characters, never splitting one. Only as
// much of the text as needed is read.
std::string prefixCharacters(std::string_view utf8, std::size_t count);
// The byte offset where each user-perceived character ends, in order.
std::vector<std::size_t> characterEnds(std::string_view utf8);

}  // namespace talvex
