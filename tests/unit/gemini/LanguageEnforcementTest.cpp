// The language-mode enforcement of the text pipeline driven by the real
// client against the loopback mock: what it asks and how it treats answers.
#include "core/VantorError.h"
#include "backends/gemini/GeminiClient.h"
#include "gemini_mock/GeminiMock.h"
#include "text/LanguageMode.h"
#include "text/TranscriptPostProcessor.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

using testing::GeminiMock;
using testing::MockReply;

// The client is built with an empty FlowConfig pointed at the mock, while the enforcement
// functions get FlowConfig::defaults() for post-processing.
class LanguageEnforcementTest : public ::testing::Test {
protected:
    GeminiMock mock;
    std::shared_ptr<GeminiClient> client = std::make_shared<GeminiClient>(FlowConfig{}, "k", mock.baseURL());
    FlowConfig config = FlowConfig::defaults();

    // Reads the first text part of the latest request, so it may only be called after at least one
    // request reached the mock.
    std::string lastPrompt() const {
        return mock.requests().back().json()["contents"][0]["parts"][0]["text"].get<std::string>();
    }
};

TEST_F(LanguageEnforcementTest, EnglishModeRomanisesThroughTheModel) {
    // Text already in Latin script returns unchanged without asking the model, which the zero
    // request count confirms.
    EXPECT_EQ(enforceEnglishMode("already english", config, *client), "already english");
    EXPECT_EQ(mock.requestCount(), 0u);

    mock.enqueue(MockReply::withTranscript("namaste, kal milte hain"));
    const std::string result = enforceEnglishMode("नमस्ते, कल मिलते हैं", config, *client);
    // The model's answer goes through the same postProcess with the same config before it is
    // returned.
    EXPECT_EQ(result, postProcess("namaste, kal milte hain", config));
    EXPECT_TRUE(lastPrompt().ends_with("Hindi content should be romanized, not translated:\nनमस्ते, कल मिलते हैं"));
}

TEST_F(LanguageEnforcementTest, EnglishModeTransliteratesWhatTheModelLeavesOrWhenItFails) {
    const std::string hindi = "नमस्ते दोस्तों";
    // An answer still in Devanagari is transliterated itself.
    mock.enqueue(MockReply::withTranscript("अभी भी हिंदी"));
    // English mode never throws here: a Devanagari answer is post-processed and then
    // transliterated, and a failed call falls back to transliterating the input.
    EXPECT_EQ(enforceEnglishMode(hindi, config, *client),
              transliterateDevanagariToLatin(postProcess("अभी भी हिंदी", config)));
    // A failed call falls back to the input, transliterated.
    mock.enqueue(MockReply::withError(500, "internal error"));
    EXPECT_EQ(enforceEnglishMode(hindi, config, *client), transliterateDevanagariToLatin(hindi));
    EXPECT_EQ(scriptStats(transliterateDevanagariToLatin(hindi)).devanagariCount, 0);
}

// Hindi-script input is returned without a request. Latin input is sent with a prompt ending in
// the input, and only a Hindi answer is accepted. Unlike English mode, an answer still in Latin
// script, or an API error, is thrown with its message.
TEST_F(LanguageEnforcementTest, HindiModeAcceptsOnlyHindiAnswers) {
    EXPECT_EQ(enforceHindiMode("सब ठीक है", config, *client), "सब ठीक है");
    EXPECT_EQ(mock.requestCount(), 0u);

    mock.enqueue(MockReply::withTranscript("मीटिंग कल है"));
    EXPECT_EQ(enforceHindiMode("meeting kal hai", config, *client), postProcess("मीटिंग कल है", config));
    EXPECT_TRUE(lastPrompt().ends_with("Hindi-script version while preserving meaning exactly:\nmeeting kal hai"));

    mock.enqueue(MockReply::withTranscript("meeting kal hai"));
    try {
        enforceHindiMode("meeting kal hai", config, *client);
        FAIL();
    } catch (const VantorError& e) {
        EXPECT_EQ(e.payload(), "Language mode mismatch: expected Hindi output.");
    }

    mock.enqueue(MockReply::withError(400, "API key not valid."));
    try {
        enforceHindiMode("meeting kal hai", config, *client);
        FAIL();
    } catch (const VantorError& e) {
        EXPECT_EQ(e.payload(), "API key not valid.");
    }
}

}  // namespace
}  // namespace talvex
