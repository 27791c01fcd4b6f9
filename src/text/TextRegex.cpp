/*
 * Implements the ICU-backed helpers: conversions that turn ICU's bogus strings into
 * std::bad_alloc, compiled patterns with a process-wide cache for run-time patterns, and
 * per-thread reusable matchers lent out as leases. Every pass gets a lease bound to its text with
 * a length-scaled time limit, loops on find, and discards its partial work on any ICU failure.
 * runPasses chains replacements and skips a pass whose required case-folded text is absent.
 */
#include "text/TextRegex.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace talvex::text {

namespace {

// ICU counts match work in steps of roughly 10,000 engine operations. The
// budget grows with the text so that long meeting transcripts pass, while a
// pattern that backtracks badly on hostile input gives up within milliseconds.
int32_t timeLimitFor(int32_t length) {
    // Ordinary dictations and meeting transcripts need under 3 steps a
    // character on every pass; this allows about 25.
    constexpr int32_t kBase = 2;
    // Worked example: a 4,000-character text gets 2 + 4000/400 = 12 units, and anything under 400
    // characters gets the base 2.
    constexpr int32_t kPerUnit = 400;  // characters per extra unit
    const int64_t limit = kBase + static_cast<int64_t>(length) / kPerUnit;
    return static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
}

std::atomic<uint64_t> nextRegexId{1};

// Building a matcher allocates its backtracking stack; every thread keeps one
// matcher per pattern and resets it for each pass.
struct CachedMatcher {
    std::shared_ptr<const icu::RegexPattern> pattern;  // keeps the matcher's pattern alive
    std::unique_ptr<icu::RegexMatcher> matcher;
    bool inUse = false;
};
// Once a thread holds this many, further patterns get a fresh private matcher on every pass, since
// entries are never erased.
constexpr size_t kMaxCachedMatchers = 1024;
thread_local std::unordered_map<uint64_t, CachedMatcher> threadMatchers;

}  // namespace

// A matcher borrowed for one pass: the thread's cached one, or a private one
// when that is already busy (a pass inside another pass of the same pattern).
class Regex::Lease {
public:
    Lease() = default;
    Lease(icu::RegexMatcher* m, bool* inUse) : matcher_(m), inUse_(inUse) {}
    explicit Lease(std::unique_ptr<icu::RegexMatcher> owned) : matcher_(owned.get()), owned_(std::move(owned)) {}
    Lease(Lease&& other) noexcept
        : matcher_(std::exchange(other.matcher_, nullptr)),
          inUse_(std::exchange(other.inUse_, nullptr)),
          owned_(std::move(other.owned_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        // Frees the cached matcher for the next pass on this thread; a moved-from or owning lease
        // has a null flag and skips this.
        if (inUse_) *inUse_ = false;
    }
    explicit operator bool() const { return matcher_ != nullptr; }
    icu::RegexMatcher* operator->() const { return matcher_; }
    icu::RegexMatcher& operator*() const { return *matcher_; }

private:
    icu::RegexMatcher* matcher_ = nullptr;
    bool* inUse_ = nullptr;
    std::unique_ptr<icu::RegexMatcher> owned_;
};

UStr fromUtf8(std::string_view utf8) {
    UStr text = UStr::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    throwIfBogus(text);
    return text;
}

std::string toUtf8(const UStr& text) {
    throwIfBogus(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

void throwIfBogus(const UStr& text) {
    if (text.isBogus()) throw std::bad_alloc();
}

UStr Match::group(const UStr& text, size_t i) const {
    if (!hasGroup(i)) return {};
    return UStr(text, groups[i].first, groups[i].second - groups[i].first);
}

Regex::Regex(const UStr& pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
    // On failure pattern_ stays null, id_ 0 and groupCount_ 0, so ok() is false and every pass
    // returns its no-match result.
    if (U_SUCCESS(status) && compiled) {
        UErrorCode countStatus = U_ZERO_ERROR;
        // A throwaway matcher is only used to read the group count; without it the count is 0 and
        // matches hold just the whole-match range.
        auto probe = std::unique_ptr<icu::RegexMatcher>(compiled->matcher(countStatus));
        groupCount_ = (U_SUCCESS(countStatus) && probe) ? probe->groupCount() : 0;
        pattern_ = std::shared_ptr<const icu::RegexPattern>(compiled.release());
        id_ = nextRegexId.fetch_add(1);
    }
}

std::shared_ptr<const Regex> Regex::cached(const UStr& pattern, uint32_t flags) {
    static std::mutex mutex;
    static std::map<std::pair<UStr, uint32_t>, std::shared_ptr<const Regex>> cache;
    constexpr size_t kMaxEntries = 512;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(pattern, flags);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // Dropping the whole map at 512 entries bounds memory; a pattern that failed to compile is
    // cached like any other and stays unusable.
    if (cache.size() >= kMaxEntries) cache.clear();  // holders keep their own reference
    auto rx = std::make_shared<const Regex>(pattern, flags);
    cache.emplace(std::move(key), rx);
    return rx;
}

Regex::Lease Regex::matcherFor(const UStr& text) const {
    if (!pattern_) return {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t limit = timeLimitFor(text.length());
    auto it = threadMatchers.find(id_);
    // A cached matcher is built only on this pattern's first use on this thread, and only while
    // the thread is under the cap.
    if (it == threadMatchers.end() && threadMatchers.size() < kMaxCachedMatchers) {
        std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(status));
        if (U_FAILURE(status) || !m) return {};
        it = threadMatchers.emplace(id_, CachedMatcher{pattern_, std::move(m), false}).first;
    }
    if (it != threadMatchers.end() && !it->second.inUse) {
        icu::RegexMatcher& m = *it->second.matcher;
        // reset binds the matcher to text without copying it, so text must outlive the lease.
        m.reset(text);
        m.setTimeLimit(limit, status);
        if (U_FAILURE(status)) return {};
        // Marked busy so a nested pass of the same pattern falls through to a private matcher
        // instead of resetting this one mid-pass.
        it->second.inUse = true;
        return Lease(&m, &it->second.inUse);
    }
    // Reached when the cached matcher is busy or the thread is at its cap; a private matcher is
    // built for this pass only.
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    if (U_FAILURE(status) || !m) return {};
    m->setTimeLimit(limit, status);
    if (U_FAILURE(status)) return {};
    return Lease(std::move(m));
}

bool Regex::replaceAll(UStr& text, const UStr& replacement, bool literal, bool* changed) const {
    if (changed) *changed = false;
    auto m = matcherFor(text);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    UStr out;
    int32_t copied = 0;
    bool any = false;
    while (m->find(status) && U_SUCCESS(status)) {
        any = true;
        // Literal mode copies the gap since the previous match and then the replacement verbatim,
        // so '$' and backslashes in the replacement carry no meaning.
        if (literal) {
            const int32_t s = m->start(status);
            const int32_t e = m->end(status);
            if (U_FAILURE(status)) return false;
            out.append(text, copied, s - copied);
            out.append(replacement);
            copied = e;
        } else {
            // appendReplacement copies the text since the previous match itself.
            m->appendReplacement(out, replacement, status);
            if (U_FAILURE(status)) return false;
        }
    }
    // A failure mid-loop (time limit, stack) lands here; out is discarded so text keeps its
    // original content.
    if (U_FAILURE(status)) return false;
    // No match leaves text untouched and *changed false, and still counts as success.
    if (!any) return true;
    if (literal) {
        out.append(text, copied, text.length() - copied);
    } else {
        m->appendTail(out);
    }
    throwIfBogus(out);
    // Compared by content, so a replacement that rebuilds identical text reports no change.
    if (changed) *changed = out != text;
    text = std::move(out);
    return true;
}

bool Regex::search(const UStr& text) const {
    auto m = matcherFor(text);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

namespace {
// Fills groups[0] with the whole match and groups[1..groupCount] in order; ICU gives -1 for both
// ends of a group that did not take part.
Match currentMatch(icu::RegexMatcher& m, int32_t groupCount, UErrorCode& status) {
    Match match;
    match.start = m.start(status);
    match.end = m.end(status);
    match.groups.reserve(static_cast<size_t>(groupCount) + 1);
    for (int32_t g = 0; g <= groupCount; ++g) {
        match.groups.emplace_back(m.start(g, status), m.end(g, status));
    }
    return match;
}
}  // namespace

std::optional<Match> Regex::firstMatch(const UStr& text) const {
    auto m = matcherFor(text);
    if (!m) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(status) || U_FAILURE(status)) return std::nullopt;
    Match match = currentMatch(*m, groupCount_, status);
    if (U_FAILURE(status)) return std::nullopt;
    return match;
}

std::vector<Match> Regex::findAll(const UStr& text, bool* failed) const {
    std::vector<Match> matches;
    if (failed) *failed = false;
    auto m = matcherFor(text);
    if (!m) {
        if (failed) *failed = true;
        return matches;
    }
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        matches.push_back(currentMatch(*m, groupCount_, status));
        if (U_FAILURE(status)) break;
    }
    if (U_FAILURE(status)) {
        if (failed) *failed = true;
        // A failed pass returns no matches at all rather than those found before the failure.
        matches.clear();
    }
    return matches;
}

UStr Regex::escape(const UStr& literal) {
    UStr out;
    for (int32_t i = 0; i < literal.length();) {
        const UChar32 c = literal.char32At(i);
        i += U16_LENGTH(c);
        // A backslash before any ASCII non-alphanumeric quotes it in ICU.
        if (c < 0x80 && !u_isalnum(c) && c != ' ') out.append(u'\\');
        out.append(c);
    }
    return out;
}

bool isBlank(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {
template <typename Pred>
UStr trimBy(const UStr& s, Pred pred) {
    throwIfBogus(s);
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end) {
        const UChar32 c = s.char32At(start);
        if (!pred(c)) break;
        start += U16_LENGTH(c);
    }
    // Steps by whole code points from each end; char32At on a trailing low surrogate returns the
    // full pair, so U16_LENGTH moves back two units.
    while (end > start) {
        const UChar32 c = s.char32At(end - 1);
        if (!pred(c)) break;
        end -= U16_LENGTH(c);
    }
    UStr out(s, start, end - start);
    throwIfBogus(out);
    return out;
}
}  // namespace

UStr trimWhitespace(const UStr& s) { return trimBy(s, [](UChar32 c) { return isBlank(c); }); }

UStr trimWhitespaceAndNewlines(const UStr& s) {
    return trimBy(s, [](UChar32 c) { return isBlank(c) || isLineBreak(c); });
}

UStr lowercased(const UStr& s) {
    UStr copy(s);
    copy.toLower(icu::Locale::getRoot());
    throwIfBogus(copy);
    return copy;
}

UStr caseFolded(const UStr& s) {
    UStr copy(s);
    copy.foldCase(U_FOLD_CASE_DEFAULT);
    throwIfBogus(copy);
    return copy;
}

void runPasses(UStr& text, const std::vector<Pass>& passes) {
    throwIfBogus(text);
    UStr folded;
    // Case-folded copy of text, built lazily on the first pass that has a required text and
    // rebuilt only after a pass changes text.
    bool foldedValid = false;
    for (const auto& p : passes) {
        if (!p.required.isEmpty()) {
            if (!foldedValid) {
                folded = caseFolded(text);
                foldedValid = true;
            }
            // required is found in folded text by plain substring search, so it must itself be
            // case-folded to ever match.
            if (folded.indexOf(p.required) < 0) continue;
        }
        bool changed = false;
        // The result is ignored: a failed pass leaves text as it was and the chain continues with
        // the next pass.
        p.rx.replaceAll(text, p.replacement, p.literal, &changed);
        if (changed) foldedValid = false;
    }
}

UStr uppercased(const UStr& s) {
    UStr copy(s);
    copy.toUpper(icu::Locale::getRoot());
    throwIfBogus(copy);
    return copy;
}

// Example: 'a\nb\n' gives 'a', 'b' and '', and an empty string gives one empty line.
std::vector<UStr> splitLines(const UStr& s) {
    throwIfBogus(s);
    std::vector<UStr> lines;
    int32_t from = 0;
    for (;;) {
        const int32_t nl = s.indexOf(u'\n', from);
        if (nl < 0) {
            lines.emplace_back(s, from, s.length() - from);
            break;
        }
        lines.emplace_back(s, from, nl - from);
        throwIfBogus(lines.back());
        from = nl + 1;
    }
    return lines;
}

UStr join(const std::vector<UStr>& parts, const UStr& separator) {
    UStr out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    throwIfBogus(out);
    return out;
}

}  // namespace talvex::text
