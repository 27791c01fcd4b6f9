// The completeness check of rewritten selections: cut-off answers, dropped
// list items, and answers far shorter than the selection.
#include "backends/gemini/GeminiClient.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// A list of five items after an intro line. The tests feed the completeness check rewrites that
// keep some or all of these items.
const std::string kTodo =
    "My list for today:\n- Buy the milk and bread from the shop\n- Call the plumber about the leak\n"
    "- Email Priya the quarterly report\n- Book train tickets to Pune\n- Water the garden plants";

TEST(CommandResultCheck, DroppedListItemsFailUnlessTheInstructionCondenses) {
    const std::string threeItems =
        "Hey! Today I need to grab milk and bread from the shop, ring the plumber about that leak, and send "
        "Priya the quarterly report.";
    // threeItems keeps three of the five items. A plain restyling fails, while an instruction to
    // summarize is allowed to drop items.
    EXPECT_FALSE(GeminiClient::voiceCommandResultLooksComplete(threeItems, kTodo, "make it casual"));
    EXPECT_TRUE(GeminiClient::voiceCommandResultLooksComplete(threeItems, kTodo, "Summarize this"));

    // With all five items present, the same casual rewrite passes.
    const std::string allFive = threeItems + " Also book the train tickets to Pune and water the garden plants.";
    EXPECT_TRUE(GeminiClient::voiceCommandResultLooksComplete(allFive, kTodo, "make it casual"));
}

TEST(CommandResultCheck, ItemsMatchIgnoringCaseAndDiacritics) {
    const std::string selected = "- Visit the café\n- Résumé review";
    // Matching folds case and strips accents, so café matches CAFE and Résumé matches RESUME.
    EXPECT_TRUE(GeminiClient::voiceCommandResultLooksComplete("VISIT THE CAFE, then the RESUME review.", selected,
                                                              "rewrite"));
}

TEST(CommandResultCheck, LengthRuleFollowsSelectionSize) {
    const std::string ninety(90, 'x');
    // A 90-character answer is too short for a 400-character selection but enough for one of 200.
    const std::string result = ninety.substr(0, 89) + ".";  // 90 characters, ends cleanly
    EXPECT_FALSE(GeminiClient::voiceCommandResultLooksComplete(result, std::string(400, 'a'), "rewrite"));
    EXPECT_TRUE(GeminiClient::voiceCommandResultLooksComplete(result, std::string(200, 'a'), "rewrite"));
    // A ten-character answer fails against 200 selected characters, while a six-character one
    // passes against 179.
    EXPECT_FALSE(GeminiClient::voiceCommandResultLooksComplete("Too short.", std::string(200, 'a'), "rewrite"));
    EXPECT_TRUE(GeminiClient::voiceCommandResultLooksComplete("Short.", std::string(179, 'a'), "rewrite"));
    // 400 selected characters need at least 100 back.
    EXPECT_TRUE(GeminiClient::voiceCommandResultLooksComplete(std::string(99, 'y') + ".", std::string(400, 'a'),
                                                              "rewrite"));
    // Characters, not bytes: 200 Devanagari letters are 200 characters.
    std::string hindi;
    for (int i = 0; i < 200; ++i) hindi += "क";
    // The short Hindi answer fails against the 200-letter selection, the same way the short
    // English one fails against 200 ASCII letters.
    EXPECT_FALSE(GeminiClient::voiceCommandResultLooksComplete("छोटा।", hindi, "rewrite"));
    // A whitespace-only answer is never complete, even for a three-character selection.
    EXPECT_FALSE(GeminiClient::voiceCommandResultLooksComplete("  \n", "abc", "rewrite"));
}

TEST(CommandResultCheck, AbruptEndings) {
    // A trailing comma, colon, semicolon or dash, a dangling word such as "to", "regarding" or
    // "if", blank text, and a phrase with no end punctuation all count as cut off. The same sort
    // of words closed with a full stop do not.
    for (const char* text : {"We should meet,", "Items:", "one; two;", "and then -", "Thanks, I wanted to",
                             "regarding", "Please let me know if", "  ", "Just as discussed"}) {
        EXPECT_TRUE(GeminiClient::looksAbruptlyCutOff(text)) << text;
    }
    for (const char* text : {"We should meet.", "Regarding the plan, yes.", "As discussed, done."}) {
        EXPECT_FALSE(GeminiClient::looksAbruptlyCutOff(text)) << text;
    }
}

TEST(CommandResultCheck, LettersWithoutAClosingCountAsCutOff) {
    // A subject line, a greeting and three body lines ending in a full stop, with no sign-off.
    const std::string open = "Subject: Plan\nHi Sam,\nThe plan is ready.\nWe start Monday.\nThe team is set.";
    EXPECT_TRUE(GeminiClient::looksAbruptlyCutOff(open));
    EXPECT_FALSE(GeminiClient::looksAbruptlyCutOff(open + "\nBest regards"));
    // Here the closing does not make the text count as complete.
    EXPECT_TRUE(GeminiClient::looksAbruptlyCutOff("Subject: Hi\nHello there\nBest regards"));  // three lines
    EXPECT_FALSE(GeminiClient::looksAbruptlyCutOff(open + "\nThank you."));
    const std::string six = open + "\nOne more line.";
    // The five-line letter with no closing counts as cut off, yet the same letter with a sixth
    // plain line does not.
    EXPECT_FALSE(GeminiClient::looksAbruptlyCutOff(six));
}

TEST(CommandResultCheck, ListItemsAndAnchors) {
    // Items are taken after a dash, star or bullet followed by a space, or after a number or
    // single letter with a period or bracket and a space. A bare marker, a marker with no space
    // after it, and an unmarked line all yield no item.
    EXPECT_EQ(GeminiClient::substantiveListItems("Intro\n- milk\n* eggs\n• tea\n1. one\n2) two\na) alpha\nB. beta\n-\n"
                                                 "-no space\n10.ten"),
              (std::vector<std::string>{"milk", "eggs", "tea", "one", "two", "alpha", "beta"}));
    // Anchors skip short common words such as "the", "and" and "from", keeping the content words
    // in their order.
    EXPECT_EQ(GeminiClient::commandContentAnchors("Buy the milk and bread from the shop"),
              (std::vector<std::string>{"milk", "bread", "shop"}));
    // The repeated ALPHA is dropped regardless of case, and only the first five distinct words are
    // returned.
    EXPECT_EQ(GeminiClient::commandContentAnchors("alpha beta gamma delta epsilon zeta ALPHA"),
              (std::vector<std::string>{"alpha", "beta", "gamma", "delta", "epsilon"}));
    // Vowel signs and viramas keep an Indic word in one piece.
    EXPECT_EQ(GeminiClient::commandContentAnchors("नमस्ते, hi"), (std::vector<std::string>{"नमस्ते"}));
}

}  // namespace
}  // namespace talvex
