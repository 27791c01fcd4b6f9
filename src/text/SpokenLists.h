/*
 * Declares the list formatter's entry points and helpers as free functions over std::string: two
 * whole-text transforms that take a bullet style, two splitters whose result structs hold optional
 * parts, string cleaners, yes/no predicates about a piece of text, and a lookup of the bullet
 * prefix for a style name.
 */
#pragma once
// Turns dictated lists ("first buy milk, second call mom ...") into bulleted
// lines and normalises lists that arrive already bulleted. Text is UTF-8.
// Pure functions: any thread.
#include <optional>
#include <string>

namespace talvex {

std::string formatSpokenListIfNeeded(const std::string& text, const std::string& bulletStyle);
std::string normalizeBulletedLines(const std::string& text, const std::string& bulletStyle);

// Either field may be absent independently of the other, so a caller checks each optional before
// reading it.
struct ListIntroSplit {
    std::optional<std::string> introLead;
    std::optional<std::string> implicitFirstItem;
};
ListIntroSplit splitListIntroAndImplicitFirstItem(const std::string& intro);

// item is a plain string and so is present on every result, possibly empty, while trailing may be
// absent.
struct ListTailSplit {
    std::string item;
    std::optional<std::string> trailing;
};
ListTailSplit splitListTail(const std::string& segment);

std::string cleanListSegment(const std::string& text, bool stripLeadingOrdinal);
std::string stripLeadingListOrdinal(const std::string& text);
std::string trimTrailingListConjunction(const std::string& text);
std::string normalizeListLeadIn(const std::string& text);
std::string normalizeDeclarativeListTail(const std::string& text);
std::string ensureItemPunctuation(const std::string& text);
std::string ensureIntroPunctuation(const std::string& text);

bool isPunctuationOnly(const std::string& text);
bool hasLeadingListOrdinal(const std::string& text);
bool isLikelyListIntroSentence(const std::string& text);
bool isQuestionLikeIntro(const std::string& text);
bool isProtectedOrdinalBody(const std::string& text);
bool looksLikeListItemBody(const std::string& text);
bool startsWithFirstListMarker(const std::string& text);

std::string preferredBulletPrefix(const std::string& style);

}  // namespace talvex
