#pragma once
// Text helpers shared by the Gemini client, its prompts and its reply checks,
// beyond the general ones of core/UnicodeText.h (trimming, letter case,
// character counts). Pure functions on UTF-8 strings; callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::geminitext {

// Case-folded with combining marks removed, for containment that ignores
// letter case and diacritics.
std::string foldedForSearch(std::string_view s);

// Splits at every line-break character (LF, VT, FF, CR, NEL, LS, PS); a
// CR LF pair yields an empty line between them, as each is a break.
std::vector<std::string> splitLines(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// Removes every "```" directly followed by "json" (any letter case), then every
// remaining "```".
std::string removingCodeFences(std::string_view s);

}  // namespace talvex::geminitext
