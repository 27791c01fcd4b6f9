// Spoken and bulleted lists: when text is a list, and what the list looks like.
#include "config/FlowConfig.h"
#include "text/SpokenLists.h"
#include "text/TranscriptPostProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// One input with its expected output, used for table-driven checks.
struct Case {
    std::string input;
    std::string expected;
};
// Failure messages print only the input, quoted, so each failing row can be told apart.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << '"' << c.input << '"'; }

// The text before the colon stays as the intro line. Each ordinal becomes a capitalised "First,"
// lead-in with a full stop, and the "thanks" after the last item moves to its own line after a
// blank line.
TEST(FormatSpokenList, IntroItemsAndClosingLine) {
    const std::string spoken =
        "I have three things to do: first buy milk, second call mom, third email the report, thanks";
    const std::string expected =
        "I have three things to do:\n- First, buy milk.\n- Second, call mom.\n- Third, email the report.\n\nthanks.";
    EXPECT_EQ(formatSpokenListIfNeeded(spoken, "dash"), expected);
    // postProcess with default settings gives the same result, so the other default steps leave a
    // formatted list alone.
    EXPECT_EQ(postProcess(spoken, FlowConfig::defaults()), expected);
}

TEST(FormatSpokenList, ProseWithOrdinalsStaysProse) {
    // Ordinals used as plain words ("first time", "second floor"), sentences with no list bodies,
    // and the empty string must all come back unchanged.
    const std::vector<std::string> prose = {
        "The first time I went there, the second floor was closed and the third reason was the rain",
        "first we talked and second we ate",
        "next time we should first check the weather",
        "nothing to list here",
        "",
    };
    for (const auto& text : prose) {
        EXPECT_EQ(formatSpokenListIfNeeded(text, "dash"), text) << text;
        EXPECT_EQ(postProcess(text, FlowConfig::defaults()), text) << text;
    }
}

// "point one"/"point two" markers are enough without an intro. Unlike ordinals, they stay inside
// the items and are not capitalised.
TEST(FormatSpokenList, ExplicitMarkersMakeAListWithoutIntro) {
    EXPECT_EQ(formatSpokenListIfNeeded("point one send the invoice point two call the bank", "dash"),
              "- point one send the invoice.\n- point two call the bank.");
}

// There is no intro or colon here, but three ordinal items still form a list. The connecting
// "then" and "and" before the ordinals are dropped, and the "asterisk" style gives "* " bullets.
TEST(FormatSpokenList, ThreeActionItemsMakeAList) {
    EXPECT_EQ(formatSpokenListIfNeeded("first send the deck then second review the budget and third call the vendor",
                                       "asterisk"),
              "* First, send the deck.\n* Second, review the budget.\n* Third, call the vendor.");
}

// An unmarked segment right after a colon intro is numbered First, so the items run First, Second,
// Third.
TEST(FormatSpokenList, ImplicitFirstItemBecomesFirst) {
    EXPECT_EQ(formatSpokenListIfNeeded("I have three things: buy milk, second call mom, third pay rent", "dash"),
              "I have three things:\n- First, buy milk.\n- Second, call mom.\n- Third, pay rent.");
    // The speaker's own "first" wins over the implicit item.
    EXPECT_EQ(formatSpokenListIfNeeded("here are the points: intro, first budget, second hiring", "dash"),
              "here are the points:\n- First, budget.\n- Second, hiring.");
}

// A question intro with no colon ends in "?" instead of the colon that a statement intro gets.
TEST(FormatSpokenList, QuestionIntroKeepsItsQuestionMark) {
    EXPECT_EQ(formatSpokenListIfNeeded("what are the things we need first a plan second a budget", "dash"),
              "what are the things we need?\n- First, a plan.\n- Second, a budget.");
}

// Hindi markers work like "point one": they are kept in each item, and each item still gets a full
// stop.
TEST(FormatSpokenList, HindiMarkers) {
    EXPECT_EQ(formatSpokenListIfNeeded("पॉइंट एक दूध लाना पॉइंट दो बैंक जाना", "dash"),
              "- पॉइंट एक दूध लाना.\n- पॉइंट दो बैंक जाना.");
}

TEST(NormalizeBulletedLines, RestylesBulletsAndEndsEachItem) {
    // Items with content get one style and a full stop; punctuation-only and "..." items and a
    // trailing ", and" are removed. A prose line between bullets moves below the list after a
    // blank line, and an intro ending in "." gets a blank line while a colon intro does not. The
    // last three rows show that fewer than two items with content leave the text untouched.
    const std::vector<Case> cases = {
        {"* apples\n* pears", "- apples.\n- pears."},
        {"• tea;\n• coffee!", "- tea.\n- coffee."},
        {"Shopping:\n- milk\n- eggs", "Shopping:\n- milk.\n- eggs."},
        {"We need these.\n- milk\n- eggs", "We need these.\n\n- milk.\n- eggs."},
        {"- milk\nnote between\n- eggs", "- milk.\n- eggs.\n\nnote between"},
        {"- milk\n- ...\n- eggs, and", "- milk.\n- eggs."},
        {"- first, buy milk\n- is anyone there", "- First, buy milk.\n- is anyone there."},
        {"- only one\nprose", "- only one\nprose"},
        {"- milk\n- !!!", "- milk\n- !!!"},
        {"no bullets at all", "no bullets at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeBulletedLines(c.input, "dash"), c.expected) << c;
    // "numbered" gives every item the same "1. " prefix; nothing counts up.
    EXPECT_EQ(normalizeBulletedLines("- a b\n- c d", "numbered"), "1. a b.\n1. c d.");
}

// A first bullet that reads as an intro loses its bullet and is set apart by a blank line.
TEST(NormalizeBulletedLines, DemotesAnIntroWrittenAsABullet) {
    EXPECT_EQ(normalizeBulletedLines("- here are the things\n- first milk\n- second eggs", "dash"),
              "here are the things\n\n- First, milk.\n- Second, eggs.");
}

TEST(ListHelpers, PredicatesAndCleaners) {
    // Style names match in any case, and an unknown name falls back to the dash.
    EXPECT_EQ(preferredBulletPrefix("Asterisk"), "* ");
    EXPECT_EQ(preferredBulletPrefix("ORDERED"), "1. ");
    EXPECT_EQ(preferredBulletPrefix("whatever"), "- ");

    // With false, the bullet, "and", the blanks and the trailing marks are stripped. With true, a
    // leading ordinal such as "second:" goes too.
    EXPECT_EQ(cleanListSegment("  - and then buy milk!!  ", false), "then buy milk");
    EXPECT_EQ(cleanListSegment("second: call mom.", true), "call mom");
    EXPECT_EQ(stripLeadingListOrdinal("item 3 - check"), "check");
    EXPECT_EQ(stripLeadingListOrdinal("iv) review"), "review");
    EXPECT_EQ(trimTrailingListConjunction("buy milk, and"), "buy milk");
    EXPECT_EQ(trimTrailingListConjunction("दूध लाना और"), "दूध लाना");
    // The ordinal is capitalised, its colon becomes a comma, and the question-shaped tail is
    // reordered into a statement.
    EXPECT_EQ(normalizeListLeadIn("SECOND: is anyone there"), "Second, anyone is there");
    EXPECT_EQ(normalizeDeclarativeListTail("are the files there"), "the files are there");
    // Repeated end marks shrink to one. A segment that is only marks and blanks becomes empty.
    EXPECT_EQ(ensureItemPunctuation("really??"), "really?");
    EXPECT_EQ(ensureItemPunctuation(" ... "), "");
    // An intro shaped like a question gets "?" in place of its full stop; any other intro gets a
    // colon.
    EXPECT_EQ(ensureIntroPunctuation("how do we start."), "how do we start?");
    EXPECT_EQ(ensureIntroPunctuation("here are the items"), "here are the items:");

    EXPECT_TRUE(isPunctuationOnly(" ?! "));
    EXPECT_FALSE(isPunctuationOnly("a."));
    EXPECT_TRUE(hasLeadingListOrdinal("2. eggs"));
    // A sentence that opens with an ordinal is read as an item, not an intro.
    EXPECT_FALSE(isLikelyListIntroSentence("first, here are the things"));
    EXPECT_TRUE(isLikelyListIntroSentence("these are the items"));
    EXPECT_TRUE(isProtectedOrdinalBody(" floor was closed"));
    EXPECT_TRUE(looksLikeListItemBody("please send it"));
    EXPECT_FALSE(looksLikeListItemBody("send"));
    EXPECT_TRUE(startsWithFirstListMarker("point one"));
    EXPECT_FALSE(startsWithFirstListMarker("second"));

    // The item keeps its comma, while the short closing word is split off as its own sentence.
    const ListTailSplit tail = splitListTail("email the report, thanks");
    EXPECT_EQ(tail.item, "email the report,");
    ASSERT_TRUE(tail.trailing.has_value());
    EXPECT_EQ(*tail.trailing, "thanks.");

    const ListIntroSplit split = splitListIntroAndImplicitFirstItem("I have two items: buy milk");
    // Both optionals must hold values before they are dereferenced below. ASSERT ends the test if
    // either is empty.
    ASSERT_TRUE(split.introLead && split.implicitFirstItem);
    EXPECT_EQ(*split.introLead, "I have two items");
    EXPECT_EQ(*split.implicitFirstItem, "buy milk");
}

}  // namespace
}  // namespace talvex
