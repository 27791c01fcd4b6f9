/*
 * Turns a dictated list into bulleted lines. formatSpokenListIfNeeded first lets
 * normalizeBulletedLines rewrite text already written with '-', '*' or '•' lines. Otherwise it
 * finds spoken item markers: ordinals such as 'second' or 'दूसरा', marker words with a number such
 * as 'point three', and a few words such as 'next'. shouldFormatSpokenList then decides whether
 * those markers really open items, and the text is cut at each marker. Each piece goes through
 * cleanListSegment, conjunction or closing-phrase trimming, normalizeListLeadIn and
 * ensureItemPunctuation. Text before the first marker becomes a heading line and may hold an
 * unmarked first item. All ordinal patterns come from the two ListOrdinalWords tables, so a word
 * added there changes detection, stripping and lead-in rewriting together.
 */
#include "text/SpokenLists.h"

#include "text/TextSteps.h"

#include <algorithm>
#include <string_view>

namespace talvex::text {

namespace {

// The words that open a spoken list item, per language: ordinals said on their
// own ("second", "दूसरा"), and a marker word followed by a number ("point
// three", "पॉइंट तीन"). Every list-ordinal pattern below is built from this
// table. Fields are pattern text: alternatives separated by "|".
struct ListOrdinalWords {
    std::u16string_view caseFlag;    // "(?i)" where letters have case
    std::u16string_view ordinals;
    std::u16string_view markers;
    std::u16string_view markerGap;   // between a marker and its number
    std::u16string_view numbers;
    std::u16string_view separators;  // a character-class body: what may follow the words
};

// The English numbers also take digits, so 'point 3' counts.
constexpr ListOrdinalWords kEnglishOrdinals{
    u"(?i)",
    u"first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth|eleventh|twelfth|firstly|secondly|thirdly|fourthly|fifthly",
    u"point|item|number|bullet",
    uR"(\s+)",
    uR"(one|two|three|four|five|six|seven|eight|nine|ten|\d+)",
    uR"(\s,.:;\-)",
};

// caseFlag is empty because Devanagari has no case. The marker gap may be empty, so 'पॉइंट3'
// counts.
constexpr ListOrdinalWords kHindiOrdinals{
    u"",
    u"पहला|दूसरा|तीसरा|चौथा|पाँचवा|पांचवा|छठा|सातवां|आठवां|नौवां|दसवां|अगला|अंतिम",
    u"पॉइंट|आइटम",
    uR"(\s*)",
    uR"(एक|दो|तीन|चार|पांच|पाँच|छह|सात|आठ|नौ|दस|\d+)",
    uR"(\s,.:;\-।)",
};

// Takes an explicit length, so the views need no terminator.
UStr ustr(std::u16string_view s) { return UStr(s.data(), static_cast<int32_t>(s.size())); }

// "^(?i)(?:first|second|…)\b"
UStr leadingOrdinalPattern(const ListOrdinalWords& w) {
    return UStr(u"^") + ustr(w.caseFlag) + UStr(u"(?:") + ustr(w.ordinals) + UStr(u")\\b");
}

// "^(?i)(?:point|item|…)\s+(?:one|two|…)\b"
UStr leadingMarkerPattern(const ListOrdinalWords& w) {
    return UStr(u"^") + ustr(w.caseFlag) + UStr(u"(?:") + ustr(w.markers) + UStr(u")") + ustr(w.markerGap) +
           UStr(u"(?:") + ustr(w.numbers) + UStr(u")\\b");
}

// "[\s,.:;\-]*": the separators after the words, removed with them.
UStr separatorRun(const ListOrdinalWords& w) { return UStr(u"[") + ustr(w.separators) + UStr(u"]*"); }

// The patterns of a list ordinal at the start of a text, in the order they are
// tried: English words, numerals ("2.", "iv)"), Hindi words. With
// `withSeparators`, each also takes the separators that follow it.
std::vector<Regex> leadingListOrdinalPatterns(bool withSeparators) {
    const auto tail = [&](const ListOrdinalWords& w) { return withSeparators ? separatorRun(w) : UStr(); };
    std::vector<Regex> patterns;
    patterns.emplace_back(leadingOrdinalPattern(kEnglishOrdinals) + tail(kEnglishOrdinals));
    patterns.emplace_back(leadingMarkerPattern(kEnglishOrdinals) + tail(kEnglishOrdinals));
    // Numerals are digits or the letters i, v and x followed by ')', '.', ':' or '-', as in '2.'
    // or 'iv)'. Unlike the word patterns, this one always takes the blanks after it.
    patterns.emplace_back(uR"(^(?i)(?:\d+|[ivx]+)[\).:-]+\s*)");
    patterns.emplace_back(leadingOrdinalPattern(kHindiOrdinals) + tail(kHindiOrdinals));
    patterns.emplace_back(leadingMarkerPattern(kHindiOrdinals) + tail(kHindiOrdinals));
    return patterns;
}

// Each marker word with its number, as alternatives: "point\s+(?:one|…)|item\s+(?:one|…)".
UStr markersWithNumbers(const ListOrdinalWords& w) {
    UStr out;
    std::u16string_view rest = w.markers;
    while (!rest.empty()) {
        // For the last marker, find returns npos; substr(0, npos) then takes the whole rest, and
        // rest becomes empty, which ends the loop.
        const auto bar = rest.find(u'|');
        const std::u16string_view marker = rest.substr(0, bar);
        if (!out.isEmpty()) out += UStr(u"|");
        out += ustr(marker) + ustr(w.markerGap) + UStr(u"(?:") + ustr(w.numbers) + UStr(u")");
        rest = bar == std::u16string_view::npos ? std::u16string_view() : rest.substr(bar + 1);
    }
    return out;
}

const Regex& markerPattern() {
    // The case option applies to the whole alternation, since the tables' own caseFlag is not
    // inserted here. 'next', 'another', 'lastly' and 'finally' count as markers here, but the
    // leading-ordinal patterns do not know them.
    static const Regex rx(UStr(u"\\b(?:") + ustr(kEnglishOrdinals.ordinals) + UStr(u"|next|another|lastly|finally|") +
                              markersWithNumbers(kEnglishOrdinals) + UStr(u"|") + ustr(kHindiOrdinals.ordinals) +
                              UStr(u"|") + markersWithNumbers(kHindiOrdinals) + UStr(u")\\b"),
                          UREGEX_CASE_INSENSITIVE);
    return rx;
}

const Regex& explicitMarkerPattern() {
    // The pattern is anchored at both ends, so the lowercased marker text must be exactly a marker
    // word plus one more token, such as 'point three'.
    static const Regex rx(uR"(^(?i)(?:point\s+\w+|item\s+\w+|number\s+\w+|bullet\s+\w+|पॉइंट\s*\S+|आइटम\s*\S+)$)");
    return rx;
}

const std::vector<Regex>& listIntroPatterns() {
    static const std::vector<Regex> v = {
        Regex(uR"((?i)^i\s+(?:have|got)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^here\s+(?:are|is)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^there\s+(?:are|is)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^what\s+(?:are|is)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^which\s+(?:are|is)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^(?:the\s+)?following\s+(?:are|is)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^below\s+(?:are|is)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^these\s+(?:are|are\s+the)\b.*\b(?:thing|things|point|points|item|items)\b)"),
        Regex(uR"((?i)^the\s+(?:thing|things|point|points|item|items)\s+i\s+want\s+to\s+(?:do|cover|say|mention)\b)"),
        Regex(uR"(^(?:मेरे\s+मन\s+में|मेरे\s+दिमाग\s+में).*(?:चीज|बात|पॉइंट|मुद्दा))"),
    };
    return v;
}

bool anyMatches(const std::vector<Regex>& patterns, const UStr& text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const Regex& rx) { return rx.search(text); });
}

UStr substring(const UStr& text, int32_t start, int32_t end) { return UStr(text, start, end - start); }

bool shouldFormatSpokenList(const UStr& introRaw, const UStr& text, const std::vector<Match>& markers) {
    // There are three ways to say yes, tried in order. First, an intro sentence before the first
    // marker that does not itself start with an ordinal. Second, more than one 'point X' kind of
    // marker. Third, with three or more markers, at least two action bodies and no protected one.
    // 'first buy milk second call mom third send the report' has three action bodies and is
    // formatted. 'my first time on the second floor of the third building' has the protected body
    // 'time on the' and is not.
    if (!hasLeadingListOrdinal(introRaw) && anyMatches(listIntroPatterns(), introRaw)) return true;

    int explicitCount = 0;
    for (const auto& m : markers) {
        if (explicitMarkerPattern().search(lowercased(substring(text, m.start, m.end)))) ++explicitCount;
    }
    if (explicitCount > 1) return true;
    if (markers.size() < 3) return false;

    int protectedBodies = 0;
    int actionItems = 0;
    for (size_t j = 0; j < markers.size(); ++j) {
        // A body runs from the end of its marker to the start of the next marker, or to the end of
        // the text.
        const int32_t end = j + 1 < markers.size() ? markers[j + 1].start : text.length();
        const UStr body = cleanListSegment(substring(text, markers[j].end, end), false);
        if (isProtectedOrdinalBody(body)) {
            ++protectedBodies;
        } else if (looksLikeListItemBody(body)) {
            ++actionItems;
        }
    }
    return actionItems >= 2 && protectedBodies == 0;
}

}  // namespace

UStr formatSpokenListIfNeeded(const UStr& text, const UStr& bulletStyle) {
    const UStr normalized = normalizeBulletedLines(text, bulletStyle);
    // Already-bulleted text wins: if normalizeBulletedLines changed anything, spoken markers are
    // not looked for.
    if (normalized != text) return normalized;

    if (!markerPattern().ok()) return text;
    bool failed = false;
    const std::vector<Match> markers = markerPattern().findAll(text, &failed);
    // A single marker never makes a list.
    if (failed || markers.size() < 2) return text;

    const UStr intro = trimWhitespaceAndNewlines(substring(text, 0, markers[0].start));
    if (!shouldFormatSpokenList(intro, text, markers)) return text;

    const IntroSplit split = splitListIntroAndImplicitFirstItem(intro);
    std::vector<UStr> items;
    if (split.implicitFirstItem) {
        if (!startsWithFirstListMarker(substring(text, markers[0].start, markers[0].end))) {
            UStr item = ensureItemPunctuation(normalizeListLeadIn(UStr(u"first ") + *split.implicitFirstItem));
            if (!item.isEmpty()) items.push_back(std::move(item));
        }
    }

    std::optional<UStr> introLine;
    if (split.introLead && !split.introLead->isEmpty()) {
        const UStr cleaned = cleanListSegment(*split.introLead, false);
        if (!cleaned.isEmpty()) {
            // A lead that reads as an intro ends with '?' or ':'; any other lead becomes an
            // ordinary sentence ending in '.'.
            UStr line = isLikelyListIntroSentence(cleaned) ? ensureIntroPunctuation(cleaned)
                                                           : ensureItemPunctuation(cleaned);
            if (!line.isEmpty()) introLine = std::move(line);
        }
    }

    std::optional<UStr> trailing;
    for (size_t j = 0; j < markers.size(); ++j) {
        const bool last = j + 1 == markers.size();
        const int32_t end = last ? text.length() : markers[j + 1].start;
        // The segment starts at the marker itself, so normalizeListLeadIn can turn 'second call
        // mom' into 'Second, call mom'.
        UStr segment = cleanListSegment(substring(text, markers[j].start, end), false);
        if (!last) {
            segment = trimTrailingListConjunction(segment);
        } else {
            // Only the last segment can carry closing words such as "that's all"; they are moved
            // to their own paragraph.
            TailSplit tail = splitListTail(segment);
            segment = std::move(tail.item);
            trailing = std::move(tail.trailing);
        }
        if (!segment.isEmpty() && !isPunctuationOnly(segment)) {
            UStr item = ensureItemPunctuation(normalizeListLeadIn(segment));
            if (!item.isEmpty()) items.push_back(std::move(item));
        }
    }
    // Zero or one item is not a list, so the original text is returned.
    if (items.size() <= 1) return text;

    const UStr prefix = preferredBulletPrefix(bulletStyle);
    std::vector<UStr> bulleted;
    bulleted.reserve(items.size());
    for (const auto& item : items) bulleted.push_back(prefix + item);
    // The layout is the intro line, then one bullet per line, then any closing words after a blank
    // line. The numbered style puts '1. ' before every item.
    UStr result = introLine ? *introLine + UStr(u"\n") + join(bulleted, u"\n") : join(bulleted, u"\n");
    if (trailing) result.append(u"\n\n").append(*trailing);
    return result;
}

UStr normalizeBulletedLines(const UStr& text, const UStr& bulletStyle) {
    // A bullet line is any line whose first non-blank character is '-', '*' or '•'.
    static const Regex bulletLine(uR"(^\s*[-*•]\s*(.*)$)");
    struct Item {
        size_t line;
        UStr raw;
        UStr text;
    };
    struct Other {
        size_t line;
        UStr text;
    };

    const std::vector<UStr> lines = splitLines(text);
    std::vector<Item> items;
    std::vector<Other> others;
    bool anyBullet = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto m = bulletLine.firstMatch(lines[i])) {
            anyBullet = true;
            UStr raw = cleanListSegment(m->group(lines[i], 1), false);
            // An empty bullet is dropped but still counts toward anyBullet.
            if (raw.isEmpty() || isPunctuationOnly(raw)) continue;
            const UStr t = trimTrailingListConjunction(raw);
            if (t.isEmpty() || isPunctuationOnly(t)) continue;
            UStr itemText = ensureItemPunctuation(normalizeListLeadIn(t));
            // raw keeps the text from before conjunction trimming; it is used for the intro and
            // ordinal checks below.
            if (!itemText.isEmpty()) items.push_back({i, std::move(raw), std::move(itemText)});
            continue;
        }
        UStr trimmed = trimWhitespaceAndNewlines(lines[i]);
        if (!trimmed.isEmpty()) others.push_back({i, std::move(trimmed)});
    }
    if (!anyBullet || items.size() < 2) return text;

    // With three or more bullets, a first bullet that reads as an intro is demoted to a plain line
    // when at least two later bullets start with an ordinal. lower_bound keeps others sorted by
    // line number, which the before/after split below relies on.
    if (items.size() >= 3 && isLikelyListIntroSentence(items[0].raw)) {
        const auto ordinals = std::count_if(items.begin() + 1, items.end(),
                                            [](const Item& it) { return hasLeadingListOrdinal(it.raw); });
        if (ordinals > 1) {
            Other demoted{items[0].line, items[0].raw};
            auto pos = std::lower_bound(others.begin(), others.end(), demoted.line,
                                        [](const Other& o, size_t line) { return o.line < line; });
            others.insert(pos, std::move(demoted));
            items.erase(items.begin());
            if (items.size() < 2) return text;
        }
    }

    const size_t k = items.front().line;
    std::vector<UStr> before;
    std::vector<UStr> after;
    // Lines above the first bullet go before the list and all other plain lines after it; lines
    // between bullets therefore move below the list.
    for (const auto& o : others) (o.line < k ? before : after).push_back(o.text);

    const UStr prefix = preferredBulletPrefix(bulletStyle);
    std::vector<UStr> bulleted;
    for (const auto& it : items) bulleted.push_back(prefix + it.text);
    const UStr body = join(bulleted, u"\n");

    UStr result;
    if (!before.empty()) {
        result = join(before, u"\n");
        // A heading ending in ':' is followed directly by the list; any other heading gets a blank
        // line after it.
        result.append(trimWhitespaceAndNewlines(before.back()).endsWith(u":") ? u"\n" : u"\n\n");
        result.append(body);
    } else {
        result = body;
    }
    if (!after.empty()) result.append(u"\n\n").append(join(after, u"\n"));
    return result;
}

IntroSplit splitListIntroAndImplicitFirstItem(const UStr& introText) {
    static const Regex implicitItem(
        uR"((?i)^(.*?\b(?:thing|things|point|points|item|items)\b(?:\s+i\s+want\s+to\s+(?:do|cover|say|mention))?)(?:\s+that\s+we\s+need\s+to\s+do)?\s*[,;:-]+\s+(.+)$)");
    const UStr intro = trimWhitespaceAndNewlines(introText);
    if (intro.isEmpty()) return {};
    // A text that is not an intro becomes the whole lead, with no implicit item.
    if (!isLikelyListIntroSentence(intro)) return {intro, std::nullopt};
    const auto m = implicitItem.firstMatch(intro);
    if (!m || !m->hasGroup(1) || !m->hasGroup(2)) return {intro, std::nullopt};
    IntroSplit split;
    split.introLead = trimWhitespaceAndNewlines(m->group(intro, 1));
    UStr item = cleanListSegment(m->group(intro, 2), false);
    if (!item.isEmpty()) split.implicitFirstItem = std::move(item);
    return split;
}

TailSplit splitListTail(const UStr& segment) {
    static const Regex tail(
        uR"((?i)\b(?:and\s+)?(?:yeah\s+)?(?:thanks|thank\s+you|that's\s+all|that\s+is\s+all|that's\s+it|that\s+is\s+it|all\s+done|done)\b)");
    // Everything from the first closing phrase on becomes the trailing text. "send the report and
    // that's all" gives the item 'send the report' and the trailing text "and that's all.". Both
    // sides must be non-empty, so a segment that is only 'thanks' stays an item.
    if (const auto m = tail.firstMatch(segment)) {
        UStr item = trimWhitespaceAndNewlines(substring(segment, 0, m->start));
        const UStr closing = trimWhitespaceAndNewlines(substring(segment, m->start, segment.length()));
        if (!item.isEmpty() && !closing.isEmpty()) return {std::move(item), ensureItemPunctuation(closing)};
    }
    return {segment, std::nullopt};
}

UStr cleanListSegment(const UStr& input, bool stripOrdinal) {
    static const Regex leadingBullets(uR"(^\s*[-*•]+\s*)");
    static const Regex leadingPunct(uR"(^[\p{P}\s]+)");
    static const Regex leadingConj(uR"((?i)^(?:and|then|also|so|ok|okay|haan|toh)\b\s*)");
    static const Regex leadingHindiConj(uR"(^(?:और|फिर)\b\s*)");
    static const Regex trailingPunct(uR"([\p{P}\s]+$)");
    static const Regex manyBlanks(uR"(\s{2,})");
    // Each anchored pattern removes at most one run, in this order, so 'and then buy milk' keeps
    // 'then'. '- and buy milk!!' becomes 'buy milk'. The ordinal is stripped before the trailing
    // punctuation.
    UStr text = trimWhitespaceAndNewlines(input);
    leadingBullets.removeAll(text);
    leadingPunct.removeAll(text);
    leadingConj.removeAll(text);
    leadingHindiConj.removeAll(text);
    if (stripOrdinal) text = stripLeadingListOrdinal(text);
    trailingPunct.removeAll(text);
    manyBlanks.replaceAll(text, u" ", true);
    return trimWhitespaceAndNewlines(text);
}

UStr stripLeadingListOrdinal(const UStr& input) {
    static const std::vector<Regex> patterns = leadingListOrdinalPatterns(true);
    UStr text(input);
    // Each pattern runs once on what the previous ones left, in the order
    // leadingListOrdinalPatterns gives.
    for (const auto& rx : patterns) rx.removeAll(text);
    return trimWhitespaceAndNewlines(text);
}

UStr trimTrailingListConjunction(const UStr& input) {
    // Removes one trailing conjunction per language: 'buy milk, and' becomes 'buy milk'. A
    // separator must come before the word, so a lone 'and' stays.
    static const Regex english(uR"((?i)[\s,;:-]+(?:and|then|also|or)\s*$)");
    static const Regex hindi(uR"([\s,;:-]+(?:और|फिर|या)\s*$)");
    UStr text(input);
    english.removeAll(text);
    hindi.removeAll(text);
    return trimWhitespaceAndNewlines(text);
}

UStr normalizeDeclarativeListTail(const UStr& input) {
    // Word order becomes declarative: 'is the report there' becomes 'the report is there'. The
    // lazy group together with the anchors takes everything between the first and last words.
    static const Regex isThere(uR"(^(?i)is\s+(.+?)\s+there$)");
    static const Regex areThere(uR"(^(?i)are\s+(.+?)\s+there$)");
    const UStr text = trimWhitespaceAndNewlines(input);
    if (auto m = isThere.firstMatch(text)) {
        const UStr g = trimWhitespaceAndNewlines(m->group(text, 1));
        if (!g.isEmpty()) return g + UStr(u" is there");
    } else if (auto m2 = areThere.firstMatch(text)) {
        const UStr g = trimWhitespaceAndNewlines(m2->group(text, 1));
        if (!g.isEmpty()) return g + UStr(u" are there");
    }
    return text;
}

UStr normalizeListLeadIn(const UStr& input) {
    // The ordinal word (group 1) and the rest (group 2).
    const auto leadIn = [](const ListOrdinalWords& w) {
        // The \b after the group lets 'firstly' match even though 'first' comes earlier in the
        // alternation.
        return Regex(UStr(u"^") + ustr(w.caseFlag) + UStr(u"(") + ustr(w.ordinals) + UStr(u")\\b\\s*(.*)$"));
    };
    static const Regex english = leadIn(kEnglishOrdinals);
    static const Regex devanagari = leadIn(kHindiOrdinals);
    static const Regex leadingPunct(uR"(^[\p{P}\s]+)");
    const UStr text = trimWhitespaceAndNewlines(input);

    auto build = [&](const UStr& lead, const Match& m) {
        UStr rest = m.group(text, 2);
        leadingPunct.removeAll(rest);
        rest = trimWhitespaceAndNewlines(rest);
        if (rest.isEmpty()) return lead;
        return lead + UStr(u", ") + normalizeDeclarativeListTail(rest);
    };
    if (auto m = english.firstMatch(text)) {
        const UStr word = m->group(text, 1);
        // The ordinal takes a capital and the rest goes lowercase, so 'SECOND call mom' becomes
        // 'Second, call mom'. An ordinal with nothing after it stays alone, as 'Second'.
        const UStr lead = uppercased(UStr(word, 0, 1)) + lowercased(UStr(word, 1));
        return build(lead, *m);
    }
    if (auto m = devanagari.firstMatch(text)) return build(m->group(text, 1), *m);
    return text;
}

namespace {
// Strips the closing marks; reports whether the text ended in "?" or "!".
std::optional<UStr> stripClosingMarks(const UStr& input, bool& question, bool& exclamation) {
    static const Regex questionEnd(uR"([?]+$)");
    static const Regex exclamationEnd(uR"([!]+$)");
    static const Regex closing(uR"([\s,.;:!?।]+$)");
    const UStr text = trimWhitespaceAndNewlines(input);
    if (text.isEmpty() || isPunctuationOnly(text)) return std::nullopt;
    // 'really?!' ends in '!', so question is false and exclamation is true.
    question = questionEnd.search(text);
    exclamation = exclamationEnd.search(text);
    UStr stripped(text);
    closing.removeAll(stripped);
    stripped = trimWhitespaceAndNewlines(stripped);
    if (stripped.isEmpty()) return std::nullopt;
    return stripped;
}
}  // namespace

UStr ensureItemPunctuation(const UStr& input) {
    bool question = false;
    bool exclamation = false;
    auto stripped = stripClosingMarks(input, question, exclamation);
    if (!stripped) return {};
    // Returns empty for empty or punctuation-only input. Otherwise one closing mark is kept: '?'
    // before '!', else '.'; 'buy milk' becomes 'buy milk.'.
    return *stripped + UStr(question ? u"?" : exclamation ? u"!" : u".");
}

UStr ensureIntroPunctuation(const UStr& input) {
    bool question = false;
    bool exclamation = false;
    auto stripped = stripClosingMarks(input, question, exclamation);
    if (!stripped) return {};
    // The '?' found while stripping is not used; only the wording of the stripped text decides
    // between '?' and ':'.
    return *stripped + UStr(isQuestionLikeIntro(*stripped) ? u"?" : u":");
}

bool isPunctuationOnly(const UStr& input) {
    static const Regex punctuation(uR"(^[\p{P}]+$)");
    const UStr text = trimWhitespaceAndNewlines(input);
    // Empty and all-blank text also count as punctuation only.
    return text.isEmpty() || punctuation.search(text);
}

bool hasLeadingListOrdinal(const UStr& text) {
    static const std::vector<Regex> patterns = leadingListOrdinalPatterns(false);
    return anyMatches(patterns, text);
}

bool isLikelyListIntroSentence(const UStr& text) {
    return !hasLeadingListOrdinal(text) && anyMatches(listIntroPatterns(), text);
}

bool isQuestionLikeIntro(const UStr& text) {
    static const std::vector<Regex> patterns = {
        Regex(uR"((?i)^what\s+(?:are|is|should|do|does|did|can|could|would|will|have|has)\b)"),
        Regex(uR"((?i)^which\s+(?:are|is|should|do|does|did|can|could|would|will|have|has)\b)"),
        Regex(uR"((?i)^why\b)"),
        Regex(uR"((?i)^how\b)"),
        Regex(uR"((?i)^when\b)"),
        Regex(uR"((?i)^where\b)"),
    };
    return anyMatches(patterns, trimWhitespaceAndNewlines(text));
}

bool isProtectedOrdinalBody(const UStr& input) {
    static const Regex rx(
        uR"(^(?i)(?:installment|floor|time|phase|reason|reaction|level|version|attempt|chapter|year|day|month|week|quarter|draft|option|condition|party|stage|part|round|half|copy|table|section|point)\b|^(?:किस्त|मंजिल|बार|चरण|कारण|स्तर|संस्करण|प्रयास|अध्याय|साल|दिन|महीना|हफ्ता|तिमाही|भाग)\b)");
    const UStr text = trimWhitespaceAndNewlines(input);
    return !text.isEmpty() && rx.search(text);
}

bool looksLikeListItemBody(const UStr& input) {
    static const Regex action(
        uR"(^(?i)(?:please\s+|kindly\s+)?(?:do\b|don't\b|do\s+not\b|be\b|buy\b|call\b|check\b|confirm\b|create\b|delete\b|email\b|finish\b|get\b|make\b|review\b|schedule\b|send\b|share\b|submit\b|update\b|write\b|let'?s\b|i\s+need\b|we\s+need\b|you\s+need\b|मुझे\b|हमें\b|आपको\b|करना\b|करो\b|करें\b|खरीद\b|भेज\b|देख\b|बनाओ\b|लिखो\b))");
    const UStr text = trimWhitespaceAndNewlines(input);
    int words = 0;
    bool inWord = false;
    // Counting stops at two words; 'buy' alone fails and 'buy milk' passes if it starts with an
    // action word.
    for (int32_t i = 0; i < text.length() && words < 2;) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        const bool space = isBlank(c) || isLineBreak(c);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words >= 2 && action.search(text);
}

bool startsWithFirstListMarker(const UStr& text) {
    static const Regex rx(
        uR"(^(?i)(?:first|firstly|point\s+one|item\s+one|number\s+one|bullet\s+one)\b|^(?:पहला|पॉइंट\s*एक|आइटम\s*एक)\b)");
    return rx.search(trimWhitespaceAndNewlines(text));
}

UStr preferredBulletPrefix(const UStr& style) {
    // The style is compared case-insensitively; an empty or unknown style gives '- '.
    const UStr s = lowercased(style);
    if (s == UStr(u"asterisk")) return u"* ";
    if (s == UStr(u"number") || s == UStr(u"numbered") || s == UStr(u"ordered")) return u"1. ";
    return u"- ";
}

}  // namespace talvex::text

namespace talvex {

using text::fromUtf8;
using text::toUtf8;

// Each wrapper converts UTF-8 to UStr, calls the function of the same name in talvex::text and
// converts the result back, field by field for the split results.
std::string formatSpokenListIfNeeded(const std::string& t, const std::string& style) {
    return toUtf8(text::formatSpokenListIfNeeded(fromUtf8(t), fromUtf8(style)));
}
std::string normalizeBulletedLines(const std::string& t, const std::string& style) {
    return toUtf8(text::normalizeBulletedLines(fromUtf8(t), fromUtf8(style)));
}
ListIntroSplit splitListIntroAndImplicitFirstItem(const std::string& intro) {
    const auto s = text::splitListIntroAndImplicitFirstItem(fromUtf8(intro));
    ListIntroSplit out;
    if (s.introLead) out.introLead = toUtf8(*s.introLead);
    if (s.implicitFirstItem) out.implicitFirstItem = toUtf8(*s.implicitFirstItem);
    return out;
}
ListTailSplit splitListTail(const std::string& segment) {
    const auto s = text::splitListTail(fromUtf8(segment));
    ListTailSplit out{toUtf8(s.item), std::nullopt};
    if (s.trailing) out.trailing = toUtf8(*s.trailing);
    return out;
}
std::string cleanListSegment(const std::string& t, bool strip) { return toUtf8(text::cleanListSegment(fromUtf8(t), strip)); }
std::string stripLeadingListOrdinal(const std::string& t) { return toUtf8(text::stripLeadingListOrdinal(fromUtf8(t))); }
std::string trimTrailingListConjunction(const std::string& t) {
    return toUtf8(text::trimTrailingListConjunction(fromUtf8(t)));
}
std::string normalizeListLeadIn(const std::string& t) { return toUtf8(text::normalizeListLeadIn(fromUtf8(t))); }
std::string normalizeDeclarativeListTail(const std::string& t) {
    return toUtf8(text::normalizeDeclarativeListTail(fromUtf8(t)));
}
std::string ensureItemPunctuation(const std::string& t) { return toUtf8(text::ensureItemPunctuation(fromUtf8(t))); }
std::string ensureIntroPunctuation(const std::string& t) { return toUtf8(text::ensureIntroPunctuation(fromUtf8(t))); }
bool isPunctuationOnly(const std::string& t) { return text::isPunctuationOnly(fromUtf8(t)); }
bool hasLeadingListOrdinal(const std::string& t) { return text::hasLeadingListOrdinal(fromUtf8(t)); }
bool isLikelyListIntroSentence(const std::string& t) { return text::isLikelyListIntroSentence(fromUtf8(t)); }
bool isQuestionLikeIntro(const std::string& t) { return text::isQuestionLikeIntro(fromUtf8(t)); }
bool isProtectedOrdinalBody(const std::string& t) { return text::isProtectedOrdinalBody(fromUtf8(t)); }
bool looksLikeListItemBody(const std::string& t) { return text::looksLikeListItemBody(fromUtf8(t)); }
bool startsWithFirstListMarker(const std::string& t) { return text::startsWithFirstListMarker(fromUtf8(t)); }
std::string preferredBulletPrefix(const std::string& style) {
    return toUtf8(text::preferredBulletPrefix(fromUtf8(style)));
}

}  // namespace talvex
