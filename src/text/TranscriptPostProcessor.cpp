/*
 * Runs a transcript through a fixed chain of UTF-16 rewrites and wraps the public steps for UTF-8
 * callers. postProcess decodes once, and each step's fresh result is checked for ICU's bogus state
 * before it becomes the running text; configuration switches decide which optional steps run.
 * Spoken line and paragraph commands become marker words before lines are joined and breaks right
 * after. Snippet expansion works out the UTF-8 size of its result before each replacement and
 * refuses to exceed a limit, and the blank-after-mark rule is a hand-written scan that spares
 * addresses and digit groups.
 */
#include "text/TranscriptPostProcessor.h"

#include "config/FlowConfig.h"
#include "text/TextSteps.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>

namespace talvex::text {

namespace {

// Both markers are padded with blanks so they stay separate words when lines are joined; the
// decode patterns swallow the blanks and breaks around them.
const UStr kNewLineMarker = u" __ZORVA_CMD_NL__ ";
const UStr kNewParagraphMarker = u" __ZORVA_CMD_NP__ ";

// UTF-8 length of `text`, counted on its UTF-16 units (a lone surrogate is
// written as U+FFFD, three bytes).
std::size_t utf8Length(const UStr& text) {
    std::size_t bytes = 0;
    const int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = text.charAt(i);
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (U16_IS_LEAD(u) && i + 1 < n && U16_IS_TRAIL(text.charAt(i + 1))) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Non-overlapping occurrences, counted the way findAndReplace replaces them.
std::size_t occurrences(const UStr& text, const UStr& key) {
    std::size_t count = 0;
    // The next search starts after the match, so "aaaa" holds "aa" twice; with an empty key the
    // start would not advance, which is why callers skip empty keys.
    for (int32_t at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + key.length())) ++count;
    return count;
}

// The whole text when it is a snippet's trigger, else every trigger inside it.
// The result's size is worked out before each replacement, so that a long
// snippet used many times is refused before memory is spent on it: a text the
// snippets would take past the limit (or past its own length, when it is
// longer already) stays as it was spoken.
UStr expandSnippets(const UStr& text, const std::map<std::string, std::string>& snippets, PostProcessNotes* notes) {
    std::size_t bytes = utf8Length(text);
    // The limit is never below the text's own size, so bytes starts at or under it and limit -
    // rest below cannot wrap.
    const std::size_t limit = std::max(kSnippetExpansionLimit, bytes);
    auto overLimit = [&] {
        if (notes) notes->snippetsOverLimit = true;
        return text;
    };
    // Only an exact match of the whole text, as UTF-8, takes this branch; its value replaces the
    // text outright.
    const auto whole = snippets.find(toUtf8(text));
    if (whole != snippets.end()) {
        // Invalid bytes only grow when converted, so the stored size is a lower bound.
        if (whole->second.size() > limit) return overLimit();
        UStr value = fromUtf8(whole->second);
        return utf8Length(value) > limit ? overLimit() : value;
    }
    UStr out(text);
    throwIfBogus(out);
    for (const auto& [key, value] : snippets) {
        if (key.empty()) continue;
        const UStr k = fromUtf8(key);
        // Keys are visited in the map's byte order and counted in out, which already holds earlier
        // values, so a later key can match inside an earlier snippet.
        const std::size_t count = occurrences(out, k);
        if (count == 0) continue;
        if (value.size() > limit) return overLimit();
        const UStr v = fromUtf8(value);
        const std::size_t rest = bytes - count * utf8Length(k);
        const std::size_t valueBytes = utf8Length(v);
        // The division keeps rest + count * valueBytes > limit free of overflow. Example: limit
        // 1,048,576, rest 100 and valueBytes 10,000 give 104, so 105 uses are refused. An empty
        // value only shrinks the text.
        if (valueBytes > 0 && count > (limit - rest) / valueBytes) return overLimit();
        out.findAndReplace(k, v);
        throwIfBogus(out);
        // bytes stays within limit after every replacement, which the check above relies on.
        bytes = rest + count * valueBytes;
    }
    return out;
}


}  // namespace

UStr encodeFormattingCommands(const UStr& input) {
    // Built once; each pass removes a spoken command together with the commas, semicolons, colons
    // and whitespace around it. Example: "Dear team, new line thanks" becomes "Dear team", marker,
    // "thanks", which decodeFormattingCommands turns into "Dear team\nthanks". The Devanagari
    // patterns map to the same two markers.
    static const std::vector<Pass> passes = {
        {Regex(uR"((?i)\s*[,;:]*\s*\bnew\s+line\b\s*[,;:]*\s*)"), kNewLineMarker, true, u"line"},
        {Regex(uR"((?i)\s*[,;:]*\s*\bnext\s+line\b\s*[,;:]*\s*)"), kNewLineMarker, true, u"line"},
        {Regex(uR"((?i)\s*[,;:]*\s*\bline\s+break\b\s*[,;:]*\s*)"), kNewLineMarker, true, u"break"},
        {Regex(uR"((?i)\s*[,;:]*\s*\bnew\s+paragraph\b\s*[,;:]*\s*)"), kNewParagraphMarker, true, u"paragraph"},
        {Regex(uR"((?i)\s*[,;:]*\s*\bnext\s+paragraph\b\s*[,;:]*\s*)"), kNewParagraphMarker, true, u"paragraph"},
        {Regex(uR"(\s*[,;:]*\s*\bनई\s*लाइन\b\s*[,;:]*\s*)"), kNewLineMarker, true, u"लाइन"},
        {Regex(uR"(\s*[,;:]*\s*\bअगली\s*लाइन\b\s*[,;:]*\s*)"), kNewLineMarker, true, u"लाइन"},
        {Regex(uR"(\s*[,;:]*\s*\bनया\s*पैराग्राफ\b\s*[,;:]*\s*)"), kNewParagraphMarker, true, u"पैराग्राफ"},
        {Regex(uR"(\s*[,;:]*\s*\bअगला\s*पैराग्राफ\b\s*[,;:]*\s*)"), kNewParagraphMarker, true, u"पैराग्राफ"},
        // Only runs of blanks: line breaks already in the text are kept.
        {Regex(uR"(\h{2,})"), u" ", true},
    };
    UStr text(input);
    runPasses(text, passes);
    // Trimming drops the padding of a marker at either end; decode's \s* copes with the missing
    // blank.
    return trimWhitespaceAndNewlines(text);
}

UStr collapseUnintendedLineBreaks(const UStr& input) {
    static const Regex listItem(uR"(^(?:[-*•]\s+|\d+[\).]\s+|[A-Za-z][\).]\s+))");
    static const Regex manyBreaks(uR"(\n{3,})");

    UStr text(input);
    text.findAndReplace(u"\r\n", u"\n");
    text.findAndReplace(u"\r", u"\n");
    const std::vector<UStr> lines = splitLines(text);
    // Text of one line or none is returned as given, without the line-end change above.
    if (lines.size() < 2) return input;

    // Only the start of a trimmed line is tested, so a joined line counts as a list item when its
    // first part does.
    auto isListItem = [&](const UStr& line) { return listItem.search(trimWhitespaceAndNewlines(line)); };

    std::vector<UStr> out;
    UStr current = trimWhitespace(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        UStr t = trimWhitespace(lines[i]);
        // A blank line came before: an empty entry keeps the paragraph break, and t starts the
        // next line even when it is blank too.
        if (current.isEmpty()) {
            out.emplace_back();
            current = std::move(t);
        } else if (!t.isEmpty()) {
            // Breaks before or after a list item, or after a line ending in a colon, are kept; any
            // other break inside a paragraph becomes a blank. Example: "Buy\nmilk\n\n- eggs\n-
            // ham" gives "Buy milk\n\n- eggs\n- ham".
            if (isListItem(current) || isListItem(t) || current.endsWith(u":")) {
                out.push_back(std::move(current));
                current = std::move(t);
            } else {
                current.append(u' ').append(t);
            }
        } else {
            out.push_back(std::move(current));
            current.remove();
        }
    }
    out.push_back(std::move(current));
    UStr joined = join(out, u"\n");
    manyBreaks.replaceAll(joined, u"\n\n", true);
    return joined;
}

UStr decodeFormattingCommands(const UStr& input) {
    static const std::vector<Pass> passes = {
        {Regex(uR"(\s*__ZORVA_CMD_NP__\s*)"), u"\n\n", true, u"__zorva_cmd_np__"},
        {Regex(uR"(\s*__ZORVA_CMD_NL__\s*)"), u"\n", true, u"__zorva_cmd_nl__"},
        {Regex(uR"([ \t]*\n[ \t]*)"), u"\n", true, u"\n"},
        {Regex(uR"(\n{3,})"), u"\n\n", true, u"\n\n\n"},
    };
    UStr text(input);
    runPasses(text, passes);
    return text;
}

UStr stripDisfluencies(const UStr& input) {
    static const std::vector<Pass> passes = {
        {Regex(uR"((?i)\b(?:uh+|uhh+|uhm+|um+|umm+|ummm+|erm+|hmm+|mmm+|ah+|eh+)(?:['’]s)?\b)"), u" ", true},
        {Regex(uR"((?i)\byou\s+know\b)"), u" ", true, u"know"},
        {Regex(uR"(\bयू\s*नो\b)"), u" ", true, u"नो"},
        {Regex(uR"(\bयु\s*नो\b)"), u" ", true, u"नो"},
        {Regex(uR"(\bउह+\b)"), u" ", true},
        {Regex(uR"(\bऊह+\b)"), u" ", true},
        {Regex(uR"(\bउम्+\b)"), u" ", true},
        {Regex(uR"(\bउम+\b)"), u" ", true},
        {Regex(uR"(\bअम्म+\b)"), u" ", true},
        {Regex(uR"(\bहम्म+\b)"), u" ", true},
        {Regex(uR"(\bअ+\b)"), u" ", true},
        {Regex(uR"(\bउ+\b)"), u" ", true},
        {Regex(uR"(\bमतलब\b)"), u" ", true, u"मतलब"},
        {Regex(uR"((?i)(?:\b(?:uh+|uhh+|uhm+|um+|umm+|ummm+|erm+|hmm+|mmm+|ah+|eh+)(?:['’]s)?\b[\s,.;:!?-]*){2,})"),
         u" ", true},
        // The spacing clean-up touches blanks and tabs only, so line and
        // paragraph breaks survive.
        {Regex(uR"(\h+([,.;:!?]))"), u"$1", false},
        {Regex(uR"(([,.;:!?])[,.;:!?]+)"), u"$1", false},
        {Regex(uR"(\(\h+)"), u"(", true},
        {Regex(uR"(\h+\))"), u")", true},
        {Regex(uR"(\h{2,})"), u" ", true},
    };
    UStr text(input);
    runPasses(text, passes);
    return trimWhitespaceAndNewlines(text);
}

UStr convertSpokenPunctuationWords(const UStr& input) {
    // Each mark replaces its words with the blanks around them kept, so "hello comma world"
    // becomes "hello , world"; normalizeSpacing later removes the blank before the mark.
    static const std::vector<Pass> passes = {
        {Regex(uR"((?i)\bcomma\b)"), u",", true, u"comma"},
        {Regex(uR"((?i)\bfull\s+stop\b)"), u".", true, u"stop"},
        {Regex(uR"((?i)\bperiod\b)"), u".", true, u"period"},
        {Regex(uR"((?i)\bquestion\s+mark\b)"), u"?", true, u"mark"},
        {Regex(uR"((?i)\bexclamation\s+mark\b)"), u"!", true, u"mark"},
        {Regex(uR"(\bकॉमा\b)"), u",", true, u"कॉमा"},
        {Regex(uR"(\bपूर्ण\s*विराम\b)"), u".", true, u"विराम"},
        {Regex(uR"(\bफुल\s*स्टॉप\b)"), u".", true, u"स्टॉप"},
        {Regex(uR"(\bप्रश्न\s*चिह्न\b)"), u"?", true, u"चिह्न"},
        {Regex(uR"(\bएक्सक्लेमेशन\s*मार्क\b)"), u"!", true, u"मार्क"},
    };
    UStr text(input);
    runPasses(text, passes);
    return text;
}

namespace {

// Replaces whole-word, case-insensitive occurrences of `key` using `value` as
// a template; a value that is not a valid template ("$5" with no such group)
// is inserted as written rather than dropped.
void replaceWholeWord(UStr& text, const UStr& key, const UStr& value) {
    // Escaping makes every character of the key literal; \b confines matches to whole words.
    const auto rx = Regex::cached(UStr(u"\\b") + Regex::escape(key) + UStr(u"\\b"), UREGEX_CASE_INSENSITIVE);
    if (!rx->ok()) {
        // A pattern that fails to compile falls back to a plain case-sensitive substring
        // replacement, without word boundaries.
        text.findAndReplace(key, value);
        return;
    }
    if (!rx->replaceAll(text, value, false)) rx->replaceAll(text, value, true);
}

}  // namespace

UStr applyReplacements(const UStr& input, const std::map<std::string, std::string>& replacements) {
    UStr text(input);
    // Keys run in the map's byte order, each on the text the earlier ones left, so a later key can
    // rewrite an earlier value.
    for (const auto& [key, value] : replacements) {
        if (key.empty()) continue;  // an empty key would match between every two words
        replaceWholeWord(text, fromUtf8(key), fromUtf8(value));
    }
    return text;
}

UStr normalizeAcronyms(const UStr& input, const std::vector<std::string>& acronyms) {
    UStr text(input);
    for (const auto& acronym : acronyms) {
        if (acronym.empty()) continue;
        const UStr written = fromUtf8(acronym);
        // Under (?i) the lowercasing does not change what matches: "nasa", "Nasa" and "NASA" all
        // become the configured spelling.
        const auto rx = Regex::cached(UStr(u"(?i)\\b") + Regex::escape(lowercased(written)) + UStr(u"\\b"));
        if (!rx->replaceAll(text, written, false)) rx->replaceAll(text, written, true);
    }
    return text;
}

namespace {

// The pattern class \s: [\t\n\f\r\p{Z}].
bool isPatternSpace(UChar32 c) {
    // This has to agree with the pattern engine's \s, since insertBlankAfterMarks stands in for
    // the \S of a pattern.
    if (c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r') return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isSpacingMark(UChar c) { return c == u',' || c == u'.' || c == u';' || c == u':' || c == u'!' || c == u'?'; }

// Spans of the tokens the blank-after-a-mark rule must leave whole: e-mail
// and web addresses. Each pattern only runs when its anchor text is present.
bool collectProtectedSpans(const UStr& line, bool dotBeforeTld, std::vector<std::pair<int32_t, int32_t>>& spans) {
    // The e-mail pattern needs a lowercase final part of two letters or more; the domain pattern,
    // with no (?i), knows only the listed endings in lowercase.
    static const Regex email(uR"([\p{L}\p{N}._%+\-]+@[\p{L}\p{N}\-]+(?:\.[\p{L}\p{N}\-]+)*\.\p{Ll}{2,}\b)");
    static const Regex withScheme(uR"((?i)\b(?:https?|ftp)://[^\s<>"]+)");
    static const Regex www(uR"((?i)\bwww\.[\p{L}\p{N}\-]+(?:\.[\p{L}\p{N}\-]+)+(?:[/?#][^\s<>"]*)?)");
    static const Regex domain(
        uR"(\b[\p{L}\p{N}\-]+(?:\.[\p{L}\p{N}\-]+)*\.(?:com|org|net|edu|gov|io|in|co|ai|dev|app|me|info|biz|us|uk|ca|de|au)\b(?:/[^\s<>"]*)?)");
    bool failed = false;
    auto collect = [&](const Regex& rx) {
        for (const auto& m : rx.findAll(line, &failed)) spans.emplace_back(m.start, m.end);
    };
    // The domain pattern has no single anchor character, so it runs only when dotStartsKnownTld
    // found a candidate dot.
    if (line.indexOf(u'@') >= 0) collect(email);
    if (line.indexOf(u"://") >= 0) collect(withScheme);
    if (caseFolded(line).indexOf(u"www.") >= 0) collect(www);
    if (dotBeforeTld) collect(domain);
    // One failed search makes the result false, and the caller then leaves the line unchanged.
    return !failed;
}

// A dot directly followed by one of the top-level domains the domain pattern
// knows, as a whole word.
bool dotStartsKnownTld(const UStr& line, int32_t dot) {
    static const char16_t* const tlds[] = {u"com", u"org", u"net", u"edu", u"gov", u"io", u"in", u"co",  u"ai", u"dev",
                                           u"app", u"me",  u"info", u"biz", u"us",  u"uk", u"ca", u"de", u"au"};
    for (const char16_t* tld : tlds) {
        const UStr t(tld);
        // A range reaching past the end compares a shorter piece and is never equal, so no bounds
        // check is needed.
        if (line.compare(dot + 1, t.length(), t) != 0) continue;
        const int32_t after = dot + 1 + t.length();
        if (after >= line.length() || !u_isalnum(line.char32At(after))) return true;
    }
    return false;
}

// "([,.;:!?])(\S)" -> "$1 $2", except inside e-mail and web addresses and
// between two digits (clock times 10:30, decimals 3.5, 1,000).
void insertBlankAfterMarks(UStr& line) {
    const int32_t n = line.length();
    bool candidate = false;
    bool dotBeforeTld = false;
    // The first pass asks whether any mark lacks a following blank and whether the domain pattern
    // is needed; a line with nothing to do returns before any pattern runs.
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (isSpacingMark(line.charAt(i)) && !isPatternSpace(line.char32At(i + 1))) {
            candidate = true;
            if (!dotBeforeTld && line.charAt(i) == u'.') dotBeforeTld = dotStartsKnownTld(line, i);
        }
    }
    if (!candidate) return;
    std::vector<std::pair<int32_t, int32_t>> spans;
    if (!collectProtectedSpans(line, dotBeforeTld, spans)) return;  // unsure: leave the line alone

    auto isProtected = [&](int32_t i) {
        const UChar c = line.charAt(i);
        // A digit on both sides protects 10:30, 3.5 and 1,000.
        if ((c == u'.' || c == u':' || c == u',') && i > 0 && u_isdigit(line.char32At(i - 1)) &&
            u_isdigit(line.char32At(i + 1))) {
            return true;
        }
        for (const auto& [s, e] : spans) {
            if (i >= s && i < e) return true;
        }
        return false;
    };
    // Same scan as the pattern: a match takes the mark and the character after it.
    UStr out;
    int32_t copied = 0;
    int32_t i = 0;
    // Example: "Hi,there.Bye" copies "Hi," and " t", jumps past the t, later copies "here." and "
    // B", then the tail "ye", giving "Hi, there. Bye". As in the pattern, the character after a
    // mark is consumed and never tested as a mark itself.
    while (i + 1 < n) {
        const UChar32 next = line.char32At(i + 1);
        if (!isSpacingMark(line.charAt(i)) || isPatternSpace(next) || isProtected(i)) {
            ++i;
            continue;
        }
        out.append(line, copied, i + 1 - copied);
        out.append(u' ');
        out.append(next);
        // U16_LENGTH skips both units of a character outside the BMP, so no surrogate pair is
        // split.
        copied = i + 1 + U16_LENGTH(next);
        i = copied;
    }
    if (copied == 0) return;
    out.append(line, copied, n - copied);
    line = std::move(out);
}

}  // namespace

UStr normalizeSpacing(const UStr& input) {
    static const Regex blanksBeforeMark(uR"(\h+([,.;:!?]))");
    static const Regex manyBlanks(uR"(\h{2,})");
    static const Regex manyBreaks(uR"(\n{3,})");
    std::vector<UStr> lines = splitLines(input);
    for (auto& line : lines) {
        // Blanks before marks are removed before blanks after marks are added: "Hi ,there" becomes
        // "Hi,there" and then "Hi, there".
        blanksBeforeMark.replaceAll(line, u"$1", false);
        insertBlankAfterMarks(line);
        manyBlanks.replaceAll(line, u" ", true);
        line = trimWhitespace(line);
    }
    UStr text = join(lines, u"\n");
    manyBreaks.replaceAll(text, u"\n\n", true);
    return text;
}

UStr postProcess(const UStr& input, const FlowConfig& config, PostProcessNotes* notes) {
    // Every step's result is checked: ICU turns a failed allocation into a
    // bogus string, and the next step would read it as empty.
    UStr text;
    auto step = [&text](UStr next) {
        throwIfBogus(next);
        text = std::move(next);
    };
    step(trimWhitespaceAndNewlines(input));
    text.findAndReplace(u"\r\n", u"\n");
    text.findAndReplace(u"\r", u"\n");
    throwIfBogus(text);
    // Encoding before line joining lets spoken breaks survive it, and decoding right after keeps
    // markers from every later step; both follow the same switch, so markers are never left
    // undecoded.
    if (config.convertSpokenFormattingCommands) step(encodeFormattingCommands(text));
    step(collapseUnintendedLineBreaks(text));
    if (config.convertSpokenFormattingCommands) step(decodeFormattingCommands(text));
    if (config.stripFillers) step(stripDisfluencies(text));
    if (config.autoPunctuation) step(convertSpokenPunctuationWords(text));
    step(normalizeContactAndWebTokensIfNeeded(text));
    step(normalizeCurrencyAndUnits(text));
    step(resolveSelfCorrections(text));

    // Snippets expand after self-corrections and before replacements and acronyms, so those steps
    // also rewrite expanded text; notes is only set on this path and never cleared.
    if (!config.snippets.empty()) step(expandSnippets(text, config.snippets, notes));

    step(applyReplacements(text, config.replacements));
    step(normalizeDevanagariEnglishLeakage(text));
    step(normalizeAcronyms(text, config.acronyms));
    // The bullet style is converted once for both list steps; normalizeBulletedLines runs even
    // with spoken-list formatting off.
    const UStr style = fromUtf8(config.listBulletStyle);
    if (config.formatSpokenLists) step(formatSpokenListIfNeeded(text, style));
    step(normalizeBulletedLines(text, style));
    step(normalizeSpacing(text));
    // Spacing trims each line but not blank lines at the ends; this last trim removes them.
    step(trimWhitespaceAndNewlines(text));
    return text;
}

}  // namespace talvex::text

namespace talvex {

using text::fromUtf8;
using text::toUtf8;

std::string postProcess(const std::string& t, const FlowConfig& config, PostProcessNotes* notes) {
    // Each wrapper decodes UTF-8 once, runs the UTF-16 step and encodes its result.
    return toUtf8(text::postProcess(fromUtf8(t), config, notes));
}
std::string encodeFormattingCommands(const std::string& t) { return toUtf8(text::encodeFormattingCommands(fromUtf8(t))); }
std::string collapseUnintendedLineBreaks(const std::string& t) {
    return toUtf8(text::collapseUnintendedLineBreaks(fromUtf8(t)));
}
std::string decodeFormattingCommands(const std::string& t) { return toUtf8(text::decodeFormattingCommands(fromUtf8(t))); }
std::string stripDisfluencies(const std::string& t) { return toUtf8(text::stripDisfluencies(fromUtf8(t))); }
std::string convertSpokenPunctuationWords(const std::string& t) {
    return toUtf8(text::convertSpokenPunctuationWords(fromUtf8(t)));
}
// Only config.replacements is read.
std::string applyReplacements(const std::string& t, const FlowConfig& config) {
    return toUtf8(text::applyReplacements(fromUtf8(t), config.replacements));
}
std::string normalizeAcronyms(const std::string& t, const std::vector<std::string>& acronyms) {
    return toUtf8(text::normalizeAcronyms(fromUtf8(t), acronyms));
}
std::string normalizeSpacing(const std::string& t) { return toUtf8(text::normalizeSpacing(fromUtf8(t))); }

std::string localFormat(const std::string& t) {
    text::UStr s = fromUtf8(t);
    // Empty input is returned as given, so the reads at index 0 and length - 1 below always find a
    // character.
    if (s.isEmpty()) return t;
    const UChar32 first = s.char32At(0);
    const int32_t firstLen = U16_LENGTH(first);
    text::UStr head(s, 0, firstLen);
    // The whole first code point is uppercased, so a surrogate pair is not split.
    s.replace(0, firstLen, text::uppercased(head));

    const UChar32 last = s.char32At(s.length() - 1);
    static const text::UStr complete = u".?!,:;";
    // Text already ending in one of these marks only gets the capital.
    if (complete.indexOf(last) >= 0) return toUtf8(s);
    const text::UStr lower = text::lowercased(s);
    static const char16_t* const questionWords[] = {u" what", u" where", u" when",  u" why", u" how",
                                                    u" who",  u" right", u" correct", u" ok",  u" okay"};
    // Each question word carries a leading blank and so must follow another word: "is that ok"
    // becomes "Is that ok?", while "hello world" becomes "Hello world.".
    for (const char16_t* w : questionWords) {
        if (lower.endsWith(text::UStr(w))) return toUtf8(s) + "?";
    }
    return toUtf8(s) + ".";
}

}  // namespace talvex
