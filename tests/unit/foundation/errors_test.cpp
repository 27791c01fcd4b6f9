/*
 * Tests for user-facing error text. hudMessage maps an error description to a short HUD label, the
 * VantorError factories build descriptions that carry their payload, and AppVersion trims a
 * version string, falling back when it is missing or blank.
 */
#include "core/AppVersion.h"
#include "core/VantorError.h"

#include <gtest/gtest.h>

using namespace talvex;

TEST(HudMessage, FirstMatchingRuleWins) {
    // The case order shows the rule order. A language-mismatch text that also mentions credits
    // gets the mismatch label, and "out of credits (429)" gets the credits label rather than the
    // busy one. An empty description falls through to Transcription Failed.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP 429 Too Many Requests", "Gemini Busy • Try Again"},
        {"Resource exhausted for project", "Gemini Busy • Try Again"},
        {"Rate limit reached", "Gemini Busy • Try Again"},
        {"Language mode mismatch: not enough credits", "Language Mismatch • Not Inserted"},
        {"Your prepayment is DEPLETED", "Credits Depleted"},
        {"out of credits (429)", "Credits Depleted"},
        {VantorError::missingGeminiAPIKey("GEMINI_API_KEY").what(), "API Key Missing"},
        {VantorError::transcriptionTimeout().what(), "Transcription Failed"},
        {"", "Transcription Failed"},
    };
    for (const auto& [description, expected] : cases) EXPECT_EQ(hudMessage(description), expected) << description;
}

TEST(VantorError, DescriptionsCarryTheirPayload) {
    // Each factory embeds its argument in a fixed sentence. kind() reports which factory built the
    // error.
    EXPECT_STREQ(VantorError::missingGeminiAPIKey("MY_KEY").what(),
                 "Gemini API key is missing. Set MY_KEY or run --set-api-key-stdin, then restart.");
    EXPECT_STREQ(VantorError::transcriptionFailed("boom").what(), "Gemini transcription failed: boom");
    EXPECT_EQ(VantorError::transcriptionFailed("boom").kind(), VantorError::Kind::transcriptionFailed);
    EXPECT_STREQ(VantorError::failedToCreateEventTap().what(),
                 "Failed to create global keyboard listener. Talvex needs an X11 session with the XInput2 extension.");
    EXPECT_STREQ(VantorError::parakeetNotConfigured().what(),
                 "Parakeet local ASR is not configured. Go to Settings -> Advanced to download and set paths.");
}

TEST(AppVersion, MissingOrBlankValuesFallBack) {
    // versionOr returns the fallback for a null or whitespace-only value, and otherwise the value
    // with surrounding whitespace trimmed.
    EXPECT_EQ(AppVersion::versionOr(nullptr, "0.0.0-dev"), "0.0.0-dev");
    EXPECT_EQ(AppVersion::versionOr("  \n", "0"), "0");
    EXPECT_EQ(AppVersion::versionOr(" 1.2.3\n", "0.0.0-dev"), "1.2.3");
    EXPECT_FALSE(AppVersion::shortVersion().empty());
    EXPECT_FALSE(AppVersion::buildNumber().empty());
}
