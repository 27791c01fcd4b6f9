#pragma once
// Unicode text helpers shared by the Gemini client, its prompts and its reply
// checks. Pure functions on UTF-8 strings; callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::geminitext {

// Removes white space and line breaks (Unicode White_Space) at both ends.
std::string trimmed(std::string_view s);
// Full Unicode lower / upper case (root locale).
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// Case-folded with combining marks removed, for containment that ignores
// letter case and diacritics.
std::string foldedForSearch(std::string_view s);

// True when s is well-formed UTF-8.
bool isValidUTF8(std::string_view s);
// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view s);
// The first n user-perceived characters.
std::string prefixCharacters(std::string_view s, std::size_t n);

// Splits at every line-break character (LF, VT, FF, CR, NEL, LS, PS); a
// CR LF pair yields an empty line between them, as each is a break.
std::vector<std::string> splitLines(std::string_view s);
// Splits at the blank character only; runs of blanks give no empty pieces.
std::vector<std::string> splitAtBlanks(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// Removes every "```" directly followed by "json" (any letter case), then every
// remaining "```".
std::string removingCodeFences(std::string_view s);

}  // namespace talvex::geminitext
