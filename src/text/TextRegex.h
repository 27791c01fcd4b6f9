#pragma once
// Shared machinery of the text normalisers: UTF-8 <-> UTF-16 conversion,
// compiled ICU patterns and bounded replace/find passes, trimming helpers.
// Internal to src/text; everything here may be called from any thread.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::text {

using UStr = icu::UnicodeString;

// Invalid UTF-8 bytes become U+FFFD; the rest of the text is kept.
// ICU marks a string it could not allocate as "bogus" and reads it as empty;
// both conversions throw std::bad_alloc for one instead, so that a lack of
// memory never passes for an empty text.
UStr fromUtf8(std::string_view utf8);
std::string toUtf8(const UStr& text);
void throwIfBogus(const UStr& text);

// One match: whole-match range and the range of each capture group
// (start = -1 when the group did not take part).
struct Match {
    int32_t start = 0;
    int32_t end = 0;
    std::vector<std::pair<int32_t, int32_t>> groups;  // index 0 = whole match

    [[nodiscard]] bool hasGroup(size_t i) const { return i < groups.size() && groups[i].first >= 0; }
    [[nodiscard]] UStr group(const UStr& text, size_t i) const;
};

// A pattern compiled once and shared between threads; each pass builds its own
// matcher with a time limit. A pattern that does not compile makes every pass
// a no-op, and a pass ICU reports as failed (time limit, stack) leaves the
// text as it was.
class Regex {
public:
    explicit Regex(const UStr& pattern, uint32_t flags = 0);
    explicit Regex(const char16_t* pattern, uint32_t flags = 0) : Regex(UStr(pattern), flags) {}

    [[nodiscard]] bool ok() const { return pattern_ != nullptr; }

    // Replaces every non-overlapping match, left to right. `replacement` is an
    // ICU template ("$1", backslash escapes) unless `literal`. Returns false and
    // leaves `text` unchanged when the pattern is unusable or the pass fails.
    bool replaceAll(UStr& text, const UStr& replacement, bool literal = false, bool* changed = nullptr) const;
    bool removeAll(UStr& text) const { return replaceAll(text, UStr(), true); }

    // True when the text contains a match (false as well when the pass fails).
    [[nodiscard]] bool search(const UStr& text) const;
    [[nodiscard]] std::optional<Match> firstMatch(const UStr& text) const;
    // Every non-overlapping match; `failed` (optional) reports a failed pass.
    [[nodiscard]] std::vector<Match> findAll(const UStr& text, bool* failed = nullptr) const;

    // Escapes every character that has a meaning in a pattern.
    static UStr escape(const UStr& literal);

    // A pattern built at run time (user replacements, acronyms), compiled once
    // per distinct text and kept in a small shared cache.
    static std::shared_ptr<const Regex> cached(const UStr& pattern, uint32_t flags = 0);

    class Lease;

private:
    [[nodiscard]] Lease matcherFor(const UStr& text) const;
    std::shared_ptr<const icu::RegexPattern> pattern_;
    int32_t groupCount_ = 0;
    uint64_t id_ = 0;  // keys this thread's reusable matcher
};

// Trimming: "white space" is blanks and tabs (space separators and U+0009);
// "white space and line breaks" adds LF, VT, FF, CR, NEL, LS and PS.
bool isBlank(UChar32 c);
bool isLineBreak(UChar32 c);
UStr trimWhitespace(const UStr& s);
UStr trimWhitespaceAndNewlines(const UStr& s);

UStr lowercased(const UStr& s);
UStr caseFolded(const UStr& s);
UStr uppercased(const UStr& s);

// One replacement of a fixed sequence. `required` (case-folded) names a text
// without which the pattern cannot match, so the pass is skipped cheaply.
struct Pass {
    Pass(Regex r, UStr rep, bool lit = true, UStr req = {})
        : rx(std::move(r)), replacement(std::move(rep)), literal(lit), required(std::move(req)) {}
    Regex rx;
    UStr replacement;
    bool literal;
    UStr required;
};
void runPasses(UStr& text, const std::vector<Pass>& passes);

// Splits at line feeds, keeping empty lines (and a trailing empty piece).
std::vector<UStr> splitLines(const UStr& s);
UStr join(const std::vector<UStr>& parts, const UStr& separator);

}  // namespace talvex::text
