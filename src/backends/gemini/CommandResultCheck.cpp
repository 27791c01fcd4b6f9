// Checks that a rewritten selection is complete: not cut off mid-sentence and
// still holding the items of a list it was given.
#include "backends/gemini/GeminiClient.h"
#include "core/UnicodeText.h"
#include "text/TextRegex.h"
#include "backends/gemini/GeminiText.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace talvex {

namespace gt = geminitext;

namespace {

// Patterns compile once; each use gets its own matcher (matchers are not thread-safe).
const icu::RegexPattern& compiled(const char* pattern) {
    // Leaked on purpose: shared by all threads for the life of the process.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // Compiled with no flags. Callers keep the result in a function-local static, so each pattern
    // compiles once and the shared pattern lives for the whole process.
    auto* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status);
    return *p;
}

bool findsMatch(const icu::RegexPattern& pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString u = text::fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(u, status));
    // Searches anywhere in the text. Any ICU error counts as no match.
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

const icu::RegexPattern& condensingPattern() {
    // The caller lowercases the instruction, so lowercase keywords are enough.
    static const icu::RegexPattern& p = compiled(
        "\\b(summarize|summary|shorten|condense|compress|brief|tldr|tl;dr|extract|headline|subject line|title)\\b");
    return p;
}

const icu::RegexPattern& greetingPattern() {
    static const icu::RegexPattern& p = compiled("\\b(dear|hi|hello)\\b");
    return p;
}

const icu::RegexPattern& listMarkerPattern() {
    // Markers must be followed by whitespace. This matches "- ", "* " and "• " bullets, numbers
    // such as "3) " or "3. ", and single letters such as "a) " or "B. ".
    static const icu::RegexPattern& p = compiled("^\\s*(?:[-*•]\\s+|\\d+[\\).]\\s+|[A-Za-z][\\).]\\s+)");
    return p;
}

// Each phrase starts with a space, so it matches only as a trailing word run. The comparison with
// substr(1) catches a result that is the phrase alone.
constexpr std::array<std::string_view, 7> kAbruptEndings = {
    " i hope this email finds you well", " i hope you are well", " please let me know if", " i wanted to",
    " regarding", " with regard to", " as discussed",
};

// Lowercase words dropped from anchors, because they would match almost any rewrite.
const std::set<std::string>& stopWords() {
    static const std::set<std::string> words = {
        "the", "and", "then", "that", "this", "with", "from", "into", "onto", "some", "your", "you",
        "for", "are", "was", "were", "will", "shall", "have", "has", "had", "its", "it's", "let",
        "know", "please", "quick", "hello", "dear", "love", "dad", "purchase", "buy", "sell",
    };
    return words;
}

// Letters, marks and digits keep a word together (marks keep Indic words whole).
bool isWordCharacter(UChar32 c) {
    const int32_t mask = U_GET_GC_MASK(c);
    // Uses the general-category mask, so any letter, mark or number joins the word.
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::vector<std::string> nonEmptyTrimmedLines(std::string_view text) {
    std::vector<std::string> lines;
    for (const auto& line : gt::splitLines(text)) {
        std::string t = trimmed(line);
        if (!t.empty()) lines.push_back(std::move(t));
    }
    return lines;
}

}  // namespace

// The result counts as cut off in any of these cases: it is empty, it ends in , : ; or -, or it
// ends in a stock opener. An email, meaning "subject:" plus a greeting word, counts as cut off
// with at most 3 non-blank lines. Otherwise it is complete once a closing word appears anywhere as
// a substring. Without a closing word or "thank you", it is cut off below 6 lines, so 4 lines are
// cut off and 6 are complete.
bool GeminiClient::looksAbruptlyCutOff(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty()) return true;
    const char last = t.back();
    if (last == ',' || last == ':' || last == ';' || last == '-') return true;
    const std::string lower = lowercased(t);
    for (std::string_view phrase : kAbruptEndings) {
        if (gt::endsWith(lower, phrase) || lower == phrase.substr(1)) return true;
    }
    if (gt::contains(lower, "subject:") && findsMatch(greetingPattern(), lower)) {
        const size_t lineCount = nonEmptyTrimmedLines(t).size();
        if (lineCount <= 3) return true;
        for (std::string_view closing : {"regards", "sincerely", "best", "love", "thanks"}) {
            if (gt::contains(lower, closing)) return false;
        }
        return !gt::contains(lower, "thank you") && lineCount < 6;
    }
    return false;
}

// Lines without a marker are skipped, and a marker with nothing after it adds no item. For
// example, "2. Buy milk" gives "Buy milk".
std::vector<std::string> GeminiClient::substantiveListItems(std::string_view text) {
    std::vector<std::string> items;
    for (const auto& rawLine : gt::splitLines(text)) {
        const std::string line = trimmed(rawLine);
        const icu::UnicodeString u = text::fromUtf8(line);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(listMarkerPattern().matcher(u, status));
        // lookingAt anchors the match at the start of the trimmed line.
        if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) continue;
        const int32_t markerEnd = matcher->end(status);
        // markerEnd is a UTF-16 index, so the rest of the line is cut from the UnicodeString
        // before it is converted back.
        std::string item = trimmed(text::toUtf8(u.tempSubString(markerEnd)));
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

// Splits the root-locale lowercase text at non-word characters. It keeps words of at least 3
// characters that are not stop words, drops repeats, and returns at most the first 5 in order.
// "Send the quarterly report to finance" gives send, quarterly, report and finance.
std::vector<std::string> GeminiClient::commandContentAnchors(std::string_view text) {
    icu::UnicodeString lower = text::fromUtf8(text);
    lower.toLower(icu::Locale::getRoot());
    std::vector<std::string> anchors;
    icu::UnicodeString piece;
    auto flush = [&] {
        if (piece.isEmpty()) return;
        std::string word = text::toUtf8(piece);
        piece.remove();
        if (characterCount(word) < 3 || stopWords().count(word)) return;
        if (std::find(anchors.begin(), anchors.end(), word) == anchors.end()) anchors.push_back(std::move(word));
    };
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        if (isWordCharacter(c)) piece.append(c);
        else flush();
        // Steps one code point at a time: 1 UTF-16 unit, or 2 for a surrogate pair.
        i += U16_LENGTH(c);
    }
    // Flushes the word that runs to the end of the text.
    flush();
    if (anchors.size() > 5) anchors.resize(5);
    return anchors;
}

// Checks run in a fixed order. An empty result fails. A condensing instruction is judged only on
// being cut off, since shortening is expected. Otherwise there is a length floor: a selection of
// 360 or more characters needs at least a quarter of its length (400 needs 100), and 180 to 359
// needs 90. Then the cut-off test runs, then the list-item check.
bool GeminiClient::voiceCommandResultLooksComplete(std::string_view result, std::string_view selectedText,
                                                   std::string_view instruction) {
    const std::string r = trimmed(result);
    if (r.empty()) return false;
    const std::string s = trimmed(selectedText);

    if (findsMatch(condensingPattern(), lowercased(instruction))) return !looksAbruptlyCutOff(r);

    const size_t selectedLength = characterCount(s);
    const size_t resultLength = characterCount(r);
    if (selectedLength >= 360) {
        if (resultLength < selectedLength / 4) return false;
    } else if (selectedLength >= 180) {
        if (resultLength < 90) return false;
    }
    if (looksAbruptlyCutOff(r)) return false;

    const auto items = substantiveListItems(s);
    // With fewer than 2 list items in the selection, there is no list to keep.
    if (items.size() < 2) return true;
    const std::string foldedResult = gt::foldedForSearch(r);
    // Both sides are folded the same way, so case and similar differences do not hide an anchor.
    auto found = [&](const std::string& anchor) { return gt::contains(foldedResult, gt::foldedForSearch(anchor)); };
    for (const auto& item : items) {
        const auto anchors = commandContentAnchors(item);
        if (anchors.empty()) continue;
        // An item with one anchor must show it. Items with more anchors need at least two found,
        // and items with none are skipped.
        if (anchors.size() == 1) {
            if (!found(anchors.front())) return false;
            continue;
        }
        const auto hits = std::count_if(anchors.begin(), anchors.end(), found);
        if (hits < 2) return false;
    }
    return true;
}

}  // namespace talvex
