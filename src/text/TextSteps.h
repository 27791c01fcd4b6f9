/*
 * Declares the UTF-16 forms of the transcript normalisers, so postProcess decodes UTF-8 once,
 * chains these steps on UStr and encodes once at the end. The text steps take their input by const
 * reference and return a new string, while the bool functions only classify text.
 */
#pragma once
// UTF-16 forms of the normalisers, so that the pipeline converts its text once.
// Internal to src/text; the UTF-8 entry points in the public headers wrap these.
#include "text/TextRegex.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex {
// Declared only, since the functions below take them just by reference or pointer.
struct FlowConfig;
struct PostProcessNotes;
}

namespace talvex::text {

// notes may be null; the only field ever written is snippetsOverLimit, and only to true.
UStr postProcess(const UStr& text, const FlowConfig& config, PostProcessNotes* notes = nullptr);
UStr encodeFormattingCommands(const UStr& text);
UStr collapseUnintendedLineBreaks(const UStr& text);
UStr decodeFormattingCommands(const UStr& text);
UStr stripDisfluencies(const UStr& text);
UStr convertSpokenPunctuationWords(const UStr& text);
// Keys are matched as whole words, case-insensitively, in the map's key order; empty keys are
// skipped.
UStr applyReplacements(const UStr& text, const std::map<std::string, std::string>& replacements);
UStr normalizeAcronyms(const UStr& text, const std::vector<std::string>& acronyms);
UStr normalizeSpacing(const UStr& text);

// Both list steps take the bullet style already in UTF-16; postProcess converts
// config.listBulletStyle once and passes it to both.
UStr formatSpokenListIfNeeded(const UStr& text, const UStr& bulletStyle);
UStr normalizeBulletedLines(const UStr& text, const UStr& bulletStyle);
struct IntroSplit {
    std::optional<UStr> introLead;
    std::optional<UStr> implicitFirstItem;
};
IntroSplit splitListIntroAndImplicitFirstItem(const UStr& intro);
struct TailSplit {
    UStr item;
    std::optional<UStr> trailing;
};
TailSplit splitListTail(const UStr& segment);
UStr cleanListSegment(const UStr& text, bool stripLeadingOrdinal);
UStr stripLeadingListOrdinal(const UStr& text);
UStr trimTrailingListConjunction(const UStr& text);
UStr normalizeListLeadIn(const UStr& text);
UStr normalizeDeclarativeListTail(const UStr& text);
UStr ensureItemPunctuation(const UStr& text);
UStr ensureIntroPunctuation(const UStr& text);
bool isPunctuationOnly(const UStr& text);
bool hasLeadingListOrdinal(const UStr& text);
bool isLikelyListIntroSentence(const UStr& text);
bool isQuestionLikeIntro(const UStr& text);
bool isProtectedOrdinalBody(const UStr& text);
bool looksLikeListItemBody(const UStr& text);
bool startsWithFirstListMarker(const UStr& text);
UStr preferredBulletPrefix(const UStr& style);

UStr normalizeContactAndWebTokensIfNeeded(const UStr& text);
UStr normalizeCurrencyAndUnits(const UStr& text);
UStr resolveSelfCorrections(const UStr& text);
std::optional<UStr> meridiemFromTimeExpression(const UStr& text);
UStr canonicalizeTimeExpression(const UStr& text, const std::optional<UStr>& fallbackMeridiem);
UStr normalizeDevanagariEnglishLeakage(const UStr& text);

bool containsDevanagari(const UStr& text);
UStr transliterateDevanagariToLatin(const UStr& text);
UStr canonicalCommandText(const UStr& text);

}  // namespace talvex::text
