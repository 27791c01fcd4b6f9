/*
 * Checks how makeDictationContext builds a dictation's context from the front application, the
 * flow configuration and the selection, and how documentContextFromSelection trims and cuts that
 * selection. The style mode and instruction are looked up by the application's bundle identifier,
 * with the configured default as fallback. An empty name becomes "Unknown".
 */
#include "pipeline/DictationContextCapture.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Concatenates unit n times; zero or negative n gives an empty string.
std::string repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(DictationContext, NoFrontApplicationGivesTheUnknownContextWithTheDefaultStyle) {
    FlowConfig config;
    config.defaultStyleMode = StyleMode::formal;
    // With no front application the selection is ignored and every optional field checked below
    // stays empty.
    const DictationContext c = makeDictationContext(std::nullopt, config, std::string("ignored"));
    EXPECT_EQ(c.appName, "Unknown");
    EXPECT_EQ(c.bundleIdentifier, "");
    EXPECT_FALSE(c.processIdentifier);
    EXPECT_FALSE(c.styleInstruction);
    EXPECT_EQ(c.styleMode, StyleMode::formal);
    EXPECT_FALSE(c.activeWindowTitle);
    EXPECT_FALSE(c.documentContext);
    EXPECT_FALSE(c.browserTitle);
    EXPECT_FALSE(c.browserURL);
}

TEST(DictationContext, StyleComesFromTheApplicationsOverrides) {
    FlowConfig config;
    config.defaultStyleMode = StyleMode::natural;
    // Both maps are keyed by bundle identifier; only Evolution also has a style instruction.
    config.appModeOverrides = {{"com.tinyspeck.slackmacgap", StyleMode::chat}, {"org.gnome.Evolution", StyleMode::email}};
    config.appStyles = {{"org.gnome.Evolution", "Warm and short."}};

    const FrontApplication slack{"Slack", "com.tinyspeck.slackmacgap", 321, std::string("general")};
    const DictationContext a = makeDictationContext(slack, config, std::nullopt);
    EXPECT_EQ(a.styleMode, StyleMode::chat);
    EXPECT_FALSE(a.styleInstruction);
    EXPECT_EQ(a.appName, "Slack");
    EXPECT_EQ(a.processIdentifier, 321);
    EXPECT_EQ(a.activeWindowTitle, "general");

    const FrontApplication mail{"Evolution", "org.gnome.Evolution", 5, std::nullopt};
    // The selection is trimmed before it becomes the document context.
    const DictationContext b = makeDictationContext(mail, config, std::string("  Dear Ann  "));
    EXPECT_EQ(b.styleMode, StyleMode::email);
    EXPECT_EQ(b.styleInstruction, "Warm and short.");
    EXPECT_EQ(b.documentContext, "Dear Ann");

    // The empty name becomes "Unknown" while the identifier is kept. xterm has no override, so the
    // default mode applies.
    const FrontApplication other{"", "xterm", std::nullopt, std::nullopt};
    const DictationContext c = makeDictationContext(other, config, std::nullopt);
    EXPECT_EQ(c.styleMode, StyleMode::natural);
    EXPECT_EQ(c.appName, "Unknown");
    EXPECT_EQ(c.bundleIdentifier, "xterm");
    EXPECT_FALSE(c.processIdentifier);
}

TEST(DictationContext, SelectionIsTrimmedAndCutToFiveHundredCharacters) {
    EXPECT_FALSE(documentContextFromSelection(std::nullopt));
    EXPECT_FALSE(documentContextFromSelection(std::string("")));
    // Whitespace here includes the no-break space and the em space, so this selection counts as
    // empty.
    EXPECT_FALSE(documentContextFromSelection(std::string("   \n\t \u00A0\u2003 ")));
    EXPECT_EQ(documentContextFromSelection(std::string("\n  a b  \n")), "a b");

    const std::string exactly500 = repeat("x", 500);
    EXPECT_EQ(documentContextFromSelection(exactly500), exactly500);
    // Exactly 500 characters are kept whole. Beyond that, the first 500 are kept and an ellipsis
    // is appended.
    EXPECT_EQ(documentContextFromSelection(repeat("y", 800)), repeat("y", 500) + "…");

    // Cuts count letters with their marks as one character and never split them.
    const std::string devanagari = repeat("स्ते", 600);  // one cluster each
    EXPECT_EQ(documentContextFromSelection(devanagari), repeat("स्ते", 500) + "…");
    // Each unit is one letter followed by its mark. 501 of them are cut to 500 without separating
    // any letter from its mark.
    const std::string accented = repeat("e\xCC\x81", 501);
    EXPECT_EQ(documentContextFromSelection(accented), repeat("e\xCC\x81", 500) + "…");
}

}  // namespace
}  // namespace talvex
