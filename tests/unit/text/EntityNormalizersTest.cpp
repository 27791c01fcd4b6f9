// Contact tokens, amounts and units, self-corrected times, Devanagari leakage.
#include "config/FlowConfig.h"
#include "text/EntityNormalizers.h"
#include "text/TranscriptPostProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

struct Case {
    std::string input;
    std::string expected;
};
// Lets gtest print the quoted input of a failing row.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << '"' << c.input << '"'; }

TEST(ContactAndWebTokens, SpokenAddressBecomesOneToken) {
    // Address keywords become "@" and dots join the address. Without an "@", as in the website
    // row, hyphen, dot and slash become symbols but keep their surrounding blanks.
    const std::vector<Case> cases = {
        {"email john dot doe at the rate gmail dot com", "email john.doe@gmail.com"},
        {"phone or email sam at the rate example dot co dot in", "phone or email sam@example.co.in"},
        {"my gmail is a underscore b at symbol gmail dot com", "my gmail is a _ b@gmail.com"},
        {"website acme hyphen store dot com slash shop", "website acme - store . com / shop"},
        // Once there is an "@", blanks next to every dot go, not only in the address.
        {"email a at the rate b dot com. Then call", "email a@b.com.Then call"},
        // Without a keyword or "@" nothing is touched.
        {"meet me at the dot of noon", "meet me at the dot of noon"},
        {"i'll be at home", "i'll be at home"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeContactAndWebTokensIfNeeded(c.input), c.expected) << c;
}

TEST(CurrencyAndUnits, WholeNumberAmounts) {
    // A currency word before or after the number becomes a prefixed symbol, and unit words become
    // abbreviations. A unit word without a number beside it is left alone.
    const std::vector<Case> cases = {
        {"Pay 500 rupees", "Pay ₹500"},
        {"rs 20 only", "₹20 only"},
        {"Rs. 30", "₹30"},
        {"50 percent", "50%"},
        {"2 kilograms and 300 grams", "2 kg and 300 g"},
        {"3.5 kilograms", "3.5 kg"},
        {"5 litres, 250 ml", "5 L, 250 ml"},
        {"20 प्रतिशत", "20%"},
        {"a gram of salt", "a gram of salt"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeCurrencyAndUnits(c.input), c.expected) << c;
}

TEST(TimeExpressions, MeridiemAndCanonicalForm) {
    EXPECT_EQ(meridiemFromTimeExpression("5 p.m."), "PM");
    EXPECT_EQ(meridiemFromTimeExpression("10 AM"), "AM");
    EXPECT_EQ(meridiemFromTimeExpression("10:30"), std::nullopt);
    // Blanks around the separator go, and an explicit marker in the expression wins over the one
    // passed in. With nullopt no marker is added.
    EXPECT_EQ(canonicalizeTimeExpression("6 : 30", std::string("PM")), "6:30 PM");
    EXPECT_EQ(canonicalizeTimeExpression("7 am", std::string("PM")), "7 AM");
    EXPECT_EQ(canonicalizeTimeExpression("8 . 15", std::nullopt), "8.15");
}

TEST(ResolveSelfCorrections, KeepsTheCorrectedTime) {
    // A bare number after the cue is not treated as a time, so the first row is unchanged. "6:00"
    // is a time and inherits PM from the time it replaces.
    const std::vector<Case> cases = {
        {"Let's meet at 5 pm, sorry, 6", "Let's meet at 5 pm, sorry, 6"},
        {"at 5 pm, sorry, 6 pm", "at 6 PM"},
        {"5:30 pm no 6:00", "6:00 PM"},
        {"call at 9 am actually at 10:15", "call at 10:15 AM"},
        {"at 4 pm, no, no, 5 pm and then 7 am i mean 8 am", "at 5 PM and then 8 AM"},
        {"no no no", ""},
        {"no, that is fine", "no, that is fine"},
        {"at 3 pm नहीं 4 pm", "at 4 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveSelfCorrections(c.input), c.expected) << c;
}

TEST(DevanagariLeakage, MixedTextIsWrittenBackInEnglish) {
    // Listed loanwords are written in English when the text mixes scripts or has more than one
    // listed word. A single one in pure Devanagari stays.
    const std::vector<Case> cases = {
        // A single listed word in pure Devanagari stays.
        {"आज मीटिंग है", "आज मीटिंग है"},
        {"आज मीटिंग में रिपोर्ट देनी है", "आज meeting में report देनी है"},
        {"मीटिंग at five", "meeting at five"},
        // Only whole words: a listed form inside a longer word stays.
        {"कमरा और मीटिंग ok", "कमरा और meeting ok"},
        {"plain English only", "plain English only"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeDevanagariEnglishLeakage(c.input), c.expected) << c;
}

TEST(DevanagariLeakage, KeepsLineBreaks) {
    // Runs of spaces shrink to one, but blank lines survive both this function and the full
    // post-processing pipeline.
    EXPECT_EQ(normalizeDevanagariEnglishLeakage("मीटिंग at 5\n\nरिपोर्ट  please"), "meeting at 5\n\nreport please");
    EXPECT_EQ(postProcess("मीटिंग at 5\n\nरिपोर्ट please", FlowConfig::defaults()), "meeting at 5\n\nreport please");
}

}  // namespace
}  // namespace talvex
