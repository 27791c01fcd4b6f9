// Script enforcement with a stand-in for the model client, and edit commands.
#include "core/VantorError.h"
#include "config/FlowConfig.h"
#include "text/LanguageMode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace talvex {
namespace {

// Records every request and answers with a fixed text or a failure.
class FakeTransformer : public HistoryTextTransformer {
public:
    std::string answer;
    bool fail = false;
    // Every call is recorded with its text and mode, so tests can check what was sent, or that
    // nothing was.
    std::vector<std::pair<std::string, HistoryTransformMode>> calls;

    std::string transformHistoryText(const std::string& text, HistoryTransformMode mode) override {
        // Recorded before a possible throw, so failing calls are still counted.
        calls.emplace_back(text, mode);
        if (fail) throw VantorError::transcriptionTimeout();
        return answer;
    }
};

TEST(ScriptStats, CountsAsciiLettersAndDevanagariScalars) {
    // Devanagari is counted per Unicode scalar, not per visible character, hence 6. The accented
    // letter and the digit count for neither script.
    const ScriptStats s = scriptStats("Hi नमस्ते é 1");
    EXPECT_EQ(s.latinCount, 2);
    EXPECT_EQ(s.devanagariCount, 6);
    EXPECT_EQ(scriptStats("").latinCount, 0);
}

TEST(Transliterate, DevanagariBecomesPlainLatin) {
    // Transliteration also removes the blank before punctuation, so " ," becomes ",".
    EXPECT_EQ(transliterateDevanagariToLatin("नमस्ते दुनिया , कैसे हो ?"), "namaste duniya, kaise ho?");
    // Blanks inside parentheses go, full-width letters fold to ASCII, and the double space
    // collapses.
    EXPECT_EQ(transliterateDevanagariToLatin("( नमस्ते )  ｈｉ"), "(namaste) hi");
    // Text without Devanagari is returned as it is, width variants included.
    EXPECT_EQ(transliterateDevanagariToLatin("café ｈｉ ,x"), "café ｈｉ ,x");
}

TEST(EnforceEnglishMode, LatinTextNeedsNoModel) {
    FakeTransformer model;
    EXPECT_EQ(enforceEnglishMode("already english", FlowConfig::defaults(), model), "already english");
    // Text that is already Latin returns as it is, without a model call.
    EXPECT_TRUE(model.calls.empty());
}

TEST(EnforceEnglishMode, UsesTheCleanedModelAnswer) {
    FakeTransformer model;
    // The filler "um" is removed and the spoken "comma" becomes punctuation. This shows the answer
    // goes through cleanup before it is returned.
    model.answer = "um see you at the meeting comma ok";
    EXPECT_EQ(enforceEnglishMode("मीटिंग में मिलते हैं", FlowConfig::defaults(), model), "see you at the meeting, ok");
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0].first, "मीटिंग में मिलते हैं");
    EXPECT_EQ(model.calls[0].second, HistoryTransformMode::toEnglish);
}

TEST(EnforceEnglishMode, FallsBackToTransliterationOfTheInput) {
    FakeTransformer model;
    model.fail = true;
    testing::internal::CaptureStdout();
    // When the model throws, the input itself is transliterated and a line beginning with the
    // fallback text is printed to stdout.
    EXPECT_EQ(enforceEnglishMode("नमस्ते", FlowConfig::defaults(), model), "namaste");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("English mode repair fallback: "), std::string::npos) << printed;

    // A model answer in Hindi is cleaned and transliterated.
    FakeTransformer hindi;
    hindi.answer = "नमस्ते दोस्त";
    // A Devanagari answer is not rejected; it is transliterated like the fallback path.
    EXPECT_EQ(enforceEnglishMode("नमस्ते", FlowConfig::defaults(), hindi), "namaste dosta");
}

TEST(EnforceHindiMode, OnlyMostlyLatinTextGoesToTheModel) {
    FakeTransformer model;
    model.answer = "unused";
    // The inputs are all Devanagari, mixed but mostly Devanagari, and with letters of neither
    // script. None of them reaches the model.
    EXPECT_EQ(enforceHindiMode("पूरा हिंदी", FlowConfig::defaults(), model), "पूरा हिंदी");
    EXPECT_EQ(enforceHindiMode("नमस्ते ok", FlowConfig::defaults(), model), "नमस्ते ok");
    EXPECT_EQ(enforceHindiMode("12 34", FlowConfig::defaults(), model), "12 34");
    EXPECT_TRUE(model.calls.empty());
}

TEST(EnforceHindiMode, ReturnsTheCleanedHindiAnswer) {
    FakeTransformer model;
    model.answer = "  कल मिलते हैं comma ठीक है  ";
    // The answer is trimmed and "comma" is replaced, as in English mode.
    EXPECT_EQ(enforceHindiMode("see you tomorrow", FlowConfig::defaults(), model), "कल मिलते हैं, ठीक है");
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0].second, HistoryTransformMode::toHindi);
}

TEST(EnforceHindiMode, RejectsAnAnswerThatIsNotHindi) {
    FakeTransformer model;
    model.answer = "see you kal";
    // FAIL after the call makes a missing exception fail the test, instead of passing silently.
    try {
        enforceHindiMode("see you tomorrow", FlowConfig::defaults(), model);
        FAIL() << "expected a mismatch error";
    } catch (const VantorError& e) {
        // A Latin answer in Hindi mode is an error, not a fallback as in English mode.
        EXPECT_EQ(e.kind(), VantorError::Kind::transcriptionFailed);
        EXPECT_EQ(e.payload(), "Language mode mismatch: expected Hindi output.");
    }
}

TEST(EnforceHindiMode, PassesModelErrorsOn) {
    FakeTransformer model;
    model.fail = true;
    try {
        enforceHindiMode("see you tomorrow", FlowConfig::defaults(), model);
        FAIL() << "expected the client's error";
    } catch (const VantorError& e) {
        // The model's own error passes through with its kind intact, not wrapped as a mismatch.
        EXPECT_EQ(e.kind(), VantorError::Kind::transcriptionTimeout);
    }
}

TEST(CanonicalCommandText, NormalisesCaseQuotesMarksAndPlease) {
    // The text is lower-cased, quotes, trailing marks and "please" are removed, and blanks
    // collapse. The Hindi row drops the danda and the Hindi word for please.
    EXPECT_EQ(canonicalCommandText("  Please, “New   Line”!! "), "new line");
    EXPECT_EQ(canonicalCommandText("नई लाइन। कृपया"), "नई लाइन");
    EXPECT_EQ(canonicalCommandText("it's fine"), "its fine");
}

TEST(DetectVoiceEditAction, WholeUtterancesOnly) {
    // Only a whole utterance matches, with "please" allowed before or after. A phrase inside a
    // longer sentence or the joined "newline" does not match.
    const std::vector<std::pair<std::string, std::optional<VoiceEditAction>>> cases = {
        {"New line.", VoiceEditAction::newline},
        {"Please, next paragraph!", VoiceEditAction::newParagraph},
        {"नई लाइन", VoiceEditAction::newline},
        {"नेक्स्ट पैराग्राफ", VoiceEditAction::newParagraph},
        {"line break please", VoiceEditAction::newline},
        {"add a new line here", std::nullopt},
        {"newline", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(detectVoiceEditAction(text), expected) << text;
}

}  // namespace
}  // namespace talvex
