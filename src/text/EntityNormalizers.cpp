/*
 * Rewrites recognised speech for particular kinds of content. Spoken e-mail and web punctuation
 * becomes symbols, amounts and units take a short fixed form, a clock time that is said and then
 * taken back is replaced by the corrected one, and English words written in Devanagari become
 * English again. Each talvex::text function copies its input and runs function-static regexes over
 * it; the statics are compiled on first use. resolveSelfCorrections builds its replacement with
 * meridiemFromTimeExpression and canonicalizeTimeExpression, so changing their output changes it
 * too. The talvex functions at the end convert UTF-8 to UStr and back around the text versions.
 */
#include "text/EntityNormalizers.h"

#include "text/TextSteps.h"

#include <unicode/uchar.h>

namespace talvex::text {

namespace {


}  // namespace

UStr normalizeContactAndWebTokensIfNeeded(const UStr& input) {
    // The gate keeps ordinary sentences as they are. Without an '@' and without one of these
    // words, no 'dot' or 'slash' is ever turned into a symbol, so 'the dot on the map' keeps its
    // word.
    static const Regex gate(uR"((?i)\b(?:email|e-mail|website|url|link|http|www|gmail|outlook|yahoo|phone|mobile|contact)\b)");
    // Spoken names of symbols become the characters. For example, 'john dot smith at the rate
    // gmail dot com' becomes 'john . smith @ gmail . com'. The blanks are closed up further down.
    static const std::vector<Pass> spoken = {
        {Regex(uR"((?i)\bat\s+the\s+rate\b)"), u"@", true}, {Regex(uR"((?i)\bat\s+symbol\b)"), u"@", true},
        {Regex(uR"((?i)\bdot\b)"), u".", true},             {Regex(uR"((?i)\bunderscore\b)"), u"_", true},
        {Regex(uR"((?i)\bhyphen\b)"), u"-", true},          {Regex(uR"((?i)\bdash\b)"), u"-", true},
        {Regex(uR"((?i)\bslash\b)"), u"/", true},           {Regex(uR"((?i)\bcolon\b)"), u":", true},
    };
    // The first pattern closes blanks on both sides of the sign at once; the other two catch a
    // blank on one side only.
    static const std::vector<Pass> aroundAt = {
        {Regex(uR"(\s+@\s+)"), u"@", true},
        {Regex(uR"(\s+@)"), u"@", true},
        {Regex(uR"(@\s+)"), u"@", true},
    };

    if (input.indexOf(u'@') < 0 && !gate.search(input)) return input;
    UStr text(input);
    runPasses(text, spoken);
    // Without an '@', the symbols stay in place but keep their blanks: 'www dot example dot com'
    // is returned as 'www . example . com'.
    if (text.indexOf(u'@') < 0) return text;
    runPasses(text, aroundAt);

    // Every blank next to a dot goes, piece by piece between the "@" signs.
    UStr out;
    int32_t from = 0;
    for (;;) {
        const int32_t at = text.indexOf(u'@', from);
        UStr piece(text, from, (at < 0 ? text.length() : at) - from);
        if (!piece.isEmpty()) {
            // The replacements repeat until nothing changes, because one pass can leave a blank.
            // 'a  . b' becomes 'a . b' after the first replacement and 'a .b' after the second;
            // the next round gives 'a.b'.
            for (;;) {
                UStr before(piece);
                piece.findAndReplace(u" .", u".");
                piece.findAndReplace(u". ", u".");
                if (piece == before) break;
            }
        }
        out.append(piece);
        // A negative index means no '@' follows, so this piece was the last.
        if (at < 0) break;
        out.append(u'@');
        from = at + 1;
    }
    return out;
}

// The passes run in order, each over the whole text. '500 grams' becomes '500 g', 'rs 200' and
// '200 rupees' both become '₹200', and '20 percent' becomes '20%'. Millilitres are handled before
// litres, and since a lone 'l' also counts, '5 l' becomes '5 L'.
UStr normalizeCurrencyAndUnits(const UStr& input) {
    static const std::vector<Pass> passes = {
        {Regex(uR"((?i)\b(\d+)\s*(?:grams?|gm|gms?)\b)"), u"$1 g", false},
        {Regex(uR"((?i)\b(\d+)\s*(?:kilograms?|kgs?|kg)\b)"), u"$1 kg", false},
        {Regex(uR"((?i)\b(\d+)\s*(?:milliliters?|ml)\b)"), u"$1 ml", false},
        {Regex(uR"((?i)\b(\d+)\s*(?:liters?|litres?|l)\b)"), u"$1 L", false},
        {Regex(uR"((?i)\b(?:rupees?|rs\.?|inr)\s*(\d+)\b)"), u"₹$1", false},
        {Regex(uR"((?i)\b(\d+)\s*(?:rupees?|rs\.?|inr)\b)"), u"₹$1", false},
        {Regex(uR"((?i)\b(\d+)\s*percent\b)"), u"$1%", false},
        {Regex(uR"(\b(\d+)\s*प्रतिशत\b)"), u"$1%", false},
    };
    UStr text(input);
    runPasses(text, passes);
    return text;
}

// PM is tried first, so a text that holds both marks gives "PM". Letters may be split by blanks
// and dots: 'pm', 'p.m.' and 'P M' all count.
std::optional<UStr> meridiemFromTimeExpression(const UStr& text) {
    static const Regex pm(uR"((?i)\bp\s*\.?\s*m\.?\b)");
    static const Regex am(uR"((?i)\ba\s*\.?\s*m\.?\b)");
    if (pm.search(text)) return UStr(u"PM");
    if (am.search(text)) return UStr(u"AM");
    return std::nullopt;
}

// The function closes blanks around ':' and '.' and reads the text's own meridiem. It then removes
// every meridiem, squeezes blanks and appends one meridiem: the text's own, otherwise
// fallbackMeridiem, otherwise none. '7 : 30 pm' gives '7:30 PM', and '8 . 15' with fallback "AM"
// gives '8.15 AM'.
UStr canonicalizeTimeExpression(const UStr& input, const std::optional<UStr>& fallbackMeridiem) {
    static const Regex colon(uR"(\s*:\s*)");
    static const Regex dot(uR"(\s*\.\s*)");
    static const Regex meridiem(uR"((?i)\b[ap]\s*\.?\s*m\.?\b)");
    static const Regex manyBlanks(uR"(\s{2,})");
    UStr text(input);
    colon.replaceAll(text, u":", true);
    dot.replaceAll(text, u".", true);
    const std::optional<UStr> own = meridiemFromTimeExpression(text);
    meridiem.removeAll(text);
    manyBlanks.replaceAll(text, u" ", true);
    text = trimWhitespaceAndNewlines(text);
    const std::optional<UStr>& chosen = own ? own : fallbackMeridiem;
    if (!chosen) return text;
    return text + UStr(u" ") + *chosen;
}

namespace {

// A clock time is either hours with ':' or '.' and two-digit minutes plus an optional meridiem, or
// hours with a required meridiem. '7:30', '7.30 pm' and '7 pm' match; a bare '7' does not, so a
// plain number never counts as a time.
const UStr kTime =
    uR"((?:\d{1,2}\s*[:.]\s*\d{2}\s*(?:(?:a\s*\.?\s*m\.?|p\s*\.?\s*m\.?))?|\d{1,2}\s*(?:a\s*\.?\s*m\.?|p\s*\.?\s*m\.?)))";
// These are the words by which a speaker takes back the time just said. A run of negations such as
// 'no, no' counts as one cue.
const UStr kCue = uR"((?:(?:no|nah|nahi|नहीं)(?:\s*,?\s*(?:no|nah|nahi|नहीं))*|sorry|i\s+mean|rather|actually|correction|scratch\s+that))";

// Replaces every match, last to first, by the corrected (second) time.
bool applyCorrection(UStr& text, const Regex& rx) {
    // Returns false when the pattern failed to compile, the search failed or nothing matched; the
    // text is left unchanged in each of those cases.
    if (!rx.ok()) return false;
    bool failed = false;
    const std::vector<Match> matches = rx.findAll(text, &failed);
    if (failed || matches.empty()) return false;
    // Matches are replaced last to first because each replacement changes the text length. Going
    // backwards leaves the offsets of the earlier matches valid.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const UStr first = it->group(text, 1);
        const UStr second = it->group(text, 2);
        // The corrected time borrows the meridiem of the time taken back when it names none of its
        // own: '7 pm no 8:30' becomes '8:30 PM'.
        const UStr corrected = canonicalizeTimeExpression(second, meridiemFromTimeExpression(first));
        text.replace(it->start, it->end - it->start, corrected);
    }
    return true;
}

}  // namespace

UStr resolveSelfCorrections(const UStr& input) {
    static const UStr sep = uR"(\s*[,;\-–—]*\s*)";
    // Group 1 holds the time taken back and group 2 the time that replaces it. 'meet at 7:30 pm
    // sorry 8:00' becomes 'meet at 8:00 PM'.
    static const Regex pattern1(UStr(u"(?i)(") + kTime + UStr(u")") + sep + kCue + sep + UStr(u"(") + kTime +
                                UStr(u")"));
    // This pattern is the same but also swallows an 'at' before the corrected time. Pattern1 fails
    // on '7 pm actually at 8:00' because 'at' is not a time; this pattern turns it into '8:00 PM'.
    static const Regex pattern2(UStr(u"(?i)(") + kTime + UStr(u")") + sep + kCue + sep + UStr(u"(?:at\\s+)?(") +
                                kTime + UStr(u")"));
    // This runs after the corrections and drops leftover runs of two or more negations. A single
    // 'no' does not match, because the repetition needs at least one more.
    static const Regex negations(uR"((?i)\b(?:no|nah|nahi|नहीं)(?:\s*,?\s*(?:no|nah|nahi|नहीं))+\b)");
    // Blanks and tabs only: line and paragraph breaks survive.
    static const Regex blanksBeforeMark(uR"(\h+([,.;:!?]))");
    static const Regex manyBlanks(uR"(\h{2,})");

    UStr text(input);
    bool anyDigit = false;  // a time needs one
    // A text with no digit cannot contain a time, so the correction rounds are skipped.
    for (int32_t i = 0; i < text.length() && !anyDigit; ++i) anyDigit = u_isdigit(text.char32At(i));
    // Each round replaces only non-overlapping pairs, so chains need more rounds. '7 pm no 8 pm
    // sorry 9 pm' becomes '8 PM sorry 9 pm' in round one and '9 PM' in round two. The loop stops
    // early once a round changes nothing.
    for (int pass = 0; anyDigit && pass < 3; ++pass) {
        const UStr before(text);
        applyCorrection(text, pattern1);
        applyCorrection(text, pattern2);
        if (text == before) break;
    }
    negations.removeAll(text);
    // "$1" keeps the mark, so 'at 8 PM ,' becomes 'at 8 PM,'.
    blanksBeforeMark.replaceAll(text, u"$1", false);
    manyBlanks.replaceAll(text, u" ", true);
    return trimWhitespaceAndNewlines(text);
}

// The function compares UTF-16 code units. The Devanagari block lies in the Basic Multilingual
// Plane, so a surrogate never falls in that range.
bool containsDevanagari(const UStr& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        const UChar c = text.charAt(i);
        if (c >= 0x0900 && c <= 0x097F) return true;
    }
    return false;
}

namespace {

struct LeakageRow {
    Regex rx;
    UStr english;
};

const std::vector<LeakageRow>& leakageTable() {
    static const std::vector<std::pair<const char16_t*, const char16_t*>> rows = {
        {u"दैट", u"that"},      {u"देट", u"that"},         {u"दिस", u"this"},         {u"आई", u"I"},
        {u"आइ", u"I"},          {u"कैन", u"can"},          {u"कुड", u"could"},        {u"वुड", u"would"},
        {u"विल", u"will"},       {u"शुड", u"should"},       {u"व्हाट", u"what"},        {u"व्हेन", u"when"},
        {u"व्हेयर", u"where"},    {u"हाउ", u"how"},          {u"व्हाई", u"why"},         {u"अबाउट", u"about"},
        {u"विथ", u"with"},       {u"फॉर", u"for"},          {u"फ्रॉम", u"from"},        {u"इन", u"in"},
        {u"ऑन", u"on"},         {u"एंड", u"and"},          {u"बट", u"but"},           {u"ऑर", u"or"},
        {u"नॉट", u"not"},        {u"डू", u"do"},            {u"डन", u"done"},          {u"गो", u"go"},
        {u"कम", u"come"},        {u"मीटिंग", u"meeting"},    {u"शेड्यूल", u"schedule"},   {u"रिपोर्ट", u"report"},
        {u"टेबल", u"table"},      {u"कंपेरिजन", u"comparison"}, {u"कम्पेरिजन", u"comparison"}, {u"फाइनल", u"final"},
        {u"वर्डिक्ट", u"verdict"},  {u"क्लॉड", u"Claude"},       {u"कोडेक्स", u"Codex"},      {u"जेमिनी", u"Gemini"},
        {u"क्रोम", u"Chrome"},     {u"कंप्लेंट", u"complaint"}, {u"कम्प्लेंट", u"complaint"}, {u"कंप्लेन", u"complain"},
        {u"कम्प्लेन", u"complain"},
    };
    // The rows are compiled once, on the first call, in table order; replacements later happen in
    // that same order.
    static const std::vector<LeakageRow> table = [] {
        std::vector<LeakageRow> t;
        t.reserve(rows.size());
        for (const auto& [form, english] : rows) {
            // The escaped form is matched literally, and only where no letter or combining mark,
            // such as a Devanagari vowel sign, touches it on either side. A form that is part of a
            // longer word is therefore left alone.
            t.push_back({Regex(UStr(uR"((?<![\p{L}\p{M}]))") + Regex::escape(UStr(form)) +
                               UStr(uR"((?![\p{L}\p{M}]))")),
                         UStr(english)});
        }
        return t;
    }();
    return table;
}

}  // namespace

UStr normalizeDevanagariEnglishLeakage(const UStr& input) {
    static const Regex anyDevanagari(uR"(\p{Devanagari})");
    static const Regex asciiLetter(uR"([A-Za-z])");
    static const Regex manyBlanks(uR"(\h{2,})");
    // Text without Devanagari is returned as it is.
    if (!anyDevanagari.search(input)) return input;
    const auto& table = leakageTable();
    // Counts the rows that occur in the input, stopping at two.
    int occurring = 0;
    for (const auto& row : table) {
        if (row.rx.search(input) && ++occurring > 1) break;
    }
    // A text of only Devanagari with at most one table form is returned unchanged, so a Hindi
    // sentence that happens to contain just 'इन' stays Hindi. Any ASCII letter, or two different
    // forms, triggers the rewrite.
    if (!asciiLetter.search(input) && occurring <= 1) return input;
    UStr text(input);
    for (const auto& row : table) row.rx.replaceAll(text, row.english, true);
    manyBlanks.replaceAll(text, u" ", true);
    return trimWhitespaceAndNewlines(text);
}

}  // namespace talvex::text

namespace talvex {

using text::fromUtf8;
using text::toUtf8;

// Each wrapper converts UTF-8 to UStr, calls the function of the same name in talvex::text and
// converts the result back.
std::string normalizeContactAndWebTokensIfNeeded(const std::string& t) {
    return toUtf8(text::normalizeContactAndWebTokensIfNeeded(fromUtf8(t)));
}
std::string normalizeCurrencyAndUnits(const std::string& t) { return toUtf8(text::normalizeCurrencyAndUnits(fromUtf8(t))); }
std::string resolveSelfCorrections(const std::string& t) { return toUtf8(text::resolveSelfCorrections(fromUtf8(t))); }
std::optional<std::string> meridiemFromTimeExpression(const std::string& t) {
    auto m = text::meridiemFromTimeExpression(fromUtf8(t));
    if (!m) return std::nullopt;
    return toUtf8(*m);
}
std::string canonicalizeTimeExpression(const std::string& t, const std::optional<std::string>& fallbackMeridiem) {
    std::optional<text::UStr> fallback;
    if (fallbackMeridiem) fallback = fromUtf8(*fallbackMeridiem);
    return toUtf8(text::canonicalizeTimeExpression(fromUtf8(t), fallback));
}
std::string normalizeDevanagariEnglishLeakage(const std::string& t) {
    return toUtf8(text::normalizeDevanagariEnglishLeakage(fromUtf8(t)));
}

}  // namespace talvex
