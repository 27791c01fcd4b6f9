/*
 * Keeps dictated text in one script and spots utterances that are only a line-break command.
 * scriptStats counts ASCII letters and Devanagari code points. The two enforcement functions use
 * those counts to decide whether to call the transformer; they then run postProcess on its answer
 * and count again. English mode falls back to ICU transliteration, Any-Latin followed by a
 * rule-based fold, each held per thread; Hindi mode has no fallback and throws.
 * canonicalCommandText reduces an utterance to lowercase words so that detectVoiceEditAction can
 * compare it whole with fixed phrases.
 */
#include "text/LanguageMode.h"

#include "core/VantorError.h"
#include "config/FlowConfig.h"
#include "text/TextSteps.h"
#include "text/TranscriptPostProcessor.h"

#include <unicode/translit.h>

#include <iostream>
#include <memory>
#include <mutex>

namespace talvex::text {

namespace {

// Transliterators keep per-instance state while they run, so every thread
// gets its own copy, cloned from one prototype built once.
std::unique_ptr<icu::Transliterator> makeTransliterator(const UStr& id, const UStr& rules) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::Transliterator> t;
    // Empty rules mean a built-in transliterator ID; otherwise the rules are parsed under the
    // given ID.
    if (rules.isEmpty()) {
        t.reset(icu::Transliterator::createInstance(id, UTRANS_FORWARD, status));
    } else {
        t.reset(icu::Transliterator::createFromRules(id, rules, UTRANS_FORWARD, parseError, status));
    }
    // A null result, for example from rules that fail to parse, is treated by callers as a step to
    // skip.
    if (U_FAILURE(status)) return nullptr;
    return t;
}

// "which" is 0 for Any-Latin and 1 for the fold. Both prototypes are built under call_once, so
// threads that arrive first at the same time wait for a single build. A prototype that failed
// stays null, and every thread then gets null for it.
icu::Transliterator* threadTransliterator(int which) {
    static std::once_flag once;
    static std::unique_ptr<icu::Transliterator> prototypes[2];
    std::call_once(once, [] {
        prototypes[0] = makeTransliterator(u"Any-Latin", UStr());
        // Diacritics and width variants folded away: decompose, drop the
        // non-spacing marks, recompose, map fullwidth forms to ASCII.
        prototypes[1] = makeTransliterator(
            u"TalvexFold", uR"(::NFD; ::[:Nonspacing Mark:] Remove; ::NFC; ::[\uFF01-\uFF5E\u3000] Fullwidth-Halfwidth;)");
    });
    // Each thread clones a prototype on its first use and keeps the clone until the thread ends.
    thread_local std::unique_ptr<icu::Transliterator> local[2];
    if (!local[which] && prototypes[which]) local[which].reset(prototypes[which]->clone());
    return local[which].get();
}

}  // namespace

UStr transliterateDevanagariToLatin(const UStr& input) {
    // Input without a Devanagari code unit skips the blank cleanup below as well. If Any-Latin is
    // missing, the input also comes back unchanged; a missing fold is simply skipped.
    if (!containsDevanagari(input)) return input;
    icu::Transliterator* toLatin = threadTransliterator(0);
    if (!toLatin) return input;
    UStr text(input);
    toLatin->transliterate(text);
    if (icu::Transliterator* fold = threadTransliterator(1)) fold->transliterate(text);

    // These patterns remove blanks before closing marks, after an opening bracket and before a
    // closing one. blanksBeforeMark uses \s, so it also joins a mark to the end of the previous
    // line. manyBlanks squeezes only spaces and tabs.
    static const Regex blanksBeforeMark(uR"(\s+([,.;:!?]))");
    static const Regex blanksAfterOpen(uR"(([(\[{])\s+)");
    static const Regex blanksBeforeClose(uR"(\s+([)\]}]))");
    static const Regex manyBlanks(uR"([ \t]{2,})");
    blanksBeforeMark.replaceAll(text, u"$1", false);
    blanksAfterOpen.replaceAll(text, u"$1", false);
    blanksBeforeClose.replaceAll(text, u"$1", false);
    manyBlanks.replaceAll(text, u" ", true);
    return text;
}

UStr canonicalCommandText(const UStr& input) {
    static const Regex quotes(uR"(["'`“”‘’]+)");
    static const Regex marks(uR"([,.;:!?।]+)");
    static const Regex manyBlanks(uR"(\s{2,})");
    static const Regex leadingPlease(uR"(^(?:please|pls|kindly|कृपया)\s+)");
    static const Regex trailingPlease(uR"(\s+(?:please|pls|kindly|कृपया)$)");
    // The text is lowercased first so the please patterns need no case flag. Marks become blanks
    // rather than nothing, so 'new,line' still reads 'new line'. Blanks are squeezed before the
    // anchored please patterns run. '  Please, New Line! ' becomes 'please new line ' and then
    // 'new line'.
    UStr text = lowercased(trimWhitespaceAndNewlines(input));
    quotes.removeAll(text);
    marks.replaceAll(text, u" ", true);
    manyBlanks.replaceAll(text, u" ", true);
    leadingPlease.removeAll(text);
    trailingPlease.removeAll(text);
    return trimWhitespaceAndNewlines(text);
}

}  // namespace talvex::text

namespace talvex {

using text::fromUtf8;
using text::toUtf8;

ScriptStats scriptStats(const std::string& t) {
    const text::UStr s = fromUtf8(t);
    ScriptStats stats;
    // The index advances by whole code points, so a surrogate pair counts once.
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) ++stats.latinCount;
        if (c >= 0x0900 && c <= 0x097F) ++stats.devanagariCount;
    }
    return stats;
}

std::string transliterateDevanagariToLatin(const std::string& t) {
    return toUtf8(text::transliterateDevanagariToLatin(fromUtf8(t)));
}

std::string enforceEnglishMode(const std::string& t, const FlowConfig& config, HistoryTextTransformer& geminiClient) {
    // Text without Devanagari never reaches the model.
    if (scriptStats(t).devanagariCount == 0) return t;
    try {
        const std::string answer = geminiClient.transformHistoryText(t, HistoryTransformMode::toEnglish);
        std::string repaired = transliterateDevanagariToLatin(postProcess(answer, config));
        // The answer is accepted only if no Devanagari survives post-processing and
        // transliteration. Otherwise, or after any exception (logged to stdout), the original text
        // is transliterated instead.
        if (scriptStats(repaired).devanagariCount == 0) return repaired;
    } catch (const std::exception& error) {
        std::cout << "English mode repair fallback: " << error.what() << std::endl;
    } catch (...) {
        std::cout << "English mode repair fallback: unknown error" << std::endl;
    }
    return transliterateDevanagariToLatin(t);
}

std::string enforceHindiMode(const std::string& t, const FlowConfig& config, HistoryTextTransformer& geminiClient) {
    const ScriptStats stats = scriptStats(t);
    // The model is called only when there are Latin letters and they outnumber the Devanagari
    // ones. With 10 Latin and 4 Devanagari it calls; with 0 Latin, or 5 and 5, the text is
    // returned unchanged.
    if (stats.latinCount == 0 || stats.devanagariCount >= stats.latinCount) return t;
    // Exceptions from the transformer are not caught here; they reach the caller.
    const std::string answer = geminiClient.transformHistoryText(t, HistoryTransformMode::toHindi);
    std::string result = postProcess(answer, config);
    const ScriptStats after = scriptStats(result);
    // The answer must contain Devanagari and at least as much of it as Latin; 3 Devanagari against
    // 8 Latin throws.
    if (after.devanagariCount == 0 || after.devanagariCount < after.latinCount) {
        throw VantorError::transcriptionFailed("Language mode mismatch: expected Hindi output.");
    }
    return result;
}

std::string canonicalCommandText(const std::string& t) { return toUtf8(text::canonicalCommandText(fromUtf8(t))); }

std::optional<VoiceEditAction> detectVoiceEditAction(const std::string& t) {
    static const std::vector<text::UStr> newline = {u"new line", u"next line", u"line break",
                                                    u"नई लाइन", u"अगली लाइन", u"नेक्स्ट लाइन"};
    static const std::vector<text::UStr> newParagraph = {u"new paragraph", u"next paragraph", u"नया पैराग्राफ",
                                                         u"अगला पैराग्राफ", u"नेक्स्ट पैराग्राफ"};
    // Only the whole canonical utterance is compared, so 'new line please' counts but 'add a new
    // line' does not.
    const text::UStr c = text::canonicalCommandText(fromUtf8(t));
    for (const auto& phrase : newline) {
        if (c == phrase) return VoiceEditAction::newline;
    }
    for (const auto& phrase : newParagraph) {
        if (c == phrase) return VoiceEditAction::newParagraph;
    }
    return std::nullopt;
}

}  // namespace talvex
