// Generation and thinking configurations, and where the client sends its
// requests (including refusing to send the key in clear to another host).
#include "backends/gemini/AudioProcessing.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiEndpoint.h"
#include "backends/gemini/GeminiRequests.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

using nlohmann::json;

// Builds a client whose thinking behaviour comes only from the model name, the thinking switch and
// the budget. The key and the loopback base address are fixed because these tests only inspect
// configuration the client builds.
GeminiClient clientFor(const std::string& model, bool thinking, std::int64_t budget) {
    FlowConfig config;
    config.geminiModel = model;
    config.geminiDictationThinkingEnabled = thinking;
    config.geminiDictationThinkingBudget = budget;
    return GeminiClient(config, "test-key", "http://127.0.0.1:9");
}

TEST(GeminiThinking, LowLatencyConfigByModelAndBudget) {
    struct Case {
        const char* model;
        bool thinking;
        std::int64_t budget;
        std::optional<json> expected;
    };
    // With thinking off, 2.5 models get budget 0 even when a budget of 1024 is set. With thinking
    // on, a budget of 0 is raised to 1. Gemini 3 models are matched in any case; with thinking off
    // they get thinkingLevel "minimal", and with thinking on they take the budget. A 2.0
    // "thinking" model gets budget 0, and a plain 2.0 model gets no thinking setting at all.
    const Case cases[] = {
        {"gemini-2.5-flash", false, 1024, json{{"thinkingBudget", 0}}},
        {"gemini-2.5-flash", true, 0, json{{"thinkingBudget", 1}}},
        {"gemini-2.5-flash", true, 512, json{{"thinkingBudget", 512}}},
        {"Gemini-3-Pro", false, 0, json{{"thinkingLevel", "minimal"}}},
        {"gemini-3-flash", true, 64, json{{"thinkingBudget", 64}}},
        {"gemini-2.0-flash-thinking-exp", false, 0, json{{"thinkingBudget", 0}}},
        {"gemini-2.0-flash", true, 300, std::nullopt},
    };
    for (const auto& c : cases) {
        const GeminiClient client = clientFor(c.model, c.thinking, c.budget);
        EXPECT_EQ(client.lowLatencyThinkingConfig(), c.expected) << c.model;
        // The token cap 777 does not matter here; the generation config carries thinkingConfig
        // exactly when lowLatencyThinkingConfig has a value.
        const json generation = client.jsonTranscriptGenerationConfig(777);
        EXPECT_EQ(generation.contains("thinkingConfig"), c.expected.has_value()) << c.model;
    }
    // These pin the same rules through the accessors: a budget of 0 with thinking on becomes 1,
    // thinking off reports no budget, and the label shows 0 with "(disabled)" whatever budget was
    // configured.
    EXPECT_EQ(clientFor("gemini-2.5-flash", true, 0).dictationThinkingBudget(), 1);
    EXPECT_EQ(clientFor("gemini-2.5-flash", false, 900).dictationThinkingBudget(), std::nullopt);
    EXPECT_EQ(clientFor("gemini-2.5-flash", true, 900).thinkingLabel(), "thinkingBudget=900");
    EXPECT_EQ(clientFor("gemini-2.5-flash", false, 900).thinkingLabel(), "thinkingBudget=0 (disabled)");
}

TEST(GeminiRequestBodies, JSONTranscriptConfigurationAndWarmUp) {
    const GeminiClient client = clientFor("gemini-2.5-flash", false, 0);
    const json generation = client.jsonTranscriptGenerationConfig(1024);
    // The whole serialised text is compared, so key order (sorted by the default nlohmann object
    // type) and number formatting such as 0.0 are part of the expectation. Changing a number's
    // type or a key changes this string.
    EXPECT_EQ(generation.dump(),
              R"({"maxOutputTokens":1024,"responseMimeType":"application/json","responseSchema":{"properties":)"
              R"({"transcript":{"type":"STRING"}},"required":["transcript"],"type":"OBJECT"},"temperature":0.0,)"
              R"("thinkingConfig":{"thinkingBudget":0}})");
    EXPECT_EQ(geminirequest::serialise(geminirequest::warmUpBody()),
              R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":1.0,)"
              R"("temperature":0.0}})");
}

TEST(GeminiRequestBodies, InvalidUTF8InTextIsCarriedAsReplacementCharacters) {
    // The stray 0xFF byte is carried as U+FFFD, the bytes EF BF BD, so serialising does not fail
    // on bad input.
    const json body = geminirequest::plainTextBody("bad \xff byte", "sys", 10);
    const std::string text = geminirequest::serialise(body);
    EXPECT_NE(text.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(GeminiEndpoint, AddressesAndWhereTheKeyMayGo) {
    using namespace geminiendpoint;
    // The address is the base, with any trailing slash dropped, then
    // /v1beta/models/<model>:generateContent.
    EXPECT_EQ(generateContentAddress("https://generativelanguage.googleapis.com", "gemini-2.5-flash"),
              "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(generateContentAddress("http://127.0.0.1:8080/", "m"),
              "http://127.0.0.1:8080/v1beta/models/m:generateContent");
    // Empty names and names containing a space, slash, dot-dot, "?" or "#" give no address, so a
    // model name can never change the path or add a query.
    for (const char* model : {"", "a b", "x/../../upload", "m?key=1", "m#frag", ".."}) {
        EXPECT_EQ(generateContentAddress(kDefaultBaseURL, model), std::nullopt) << model;
    }
    EXPECT_EQ(generateContentAddress("ftp://host", "m"), std::nullopt);
    EXPECT_EQ(generateContentAddress("not a url", "m"), std::nullopt);
    // A base address that cannot carry requests says why, naming the scheme it has.
    EXPECT_EQ(baseURLProblem(kDefaultBaseURL), std::nullopt);
    EXPECT_EQ(baseURLProblem("http://127.0.0.1:9"), std::nullopt);
    // Each problem text quotes the scheme it found, or says the address is invalid, and names
    // TALVEX_GEMINI_BASE_URL so the user knows what to change.
    for (const auto& [base, says] : {std::pair{"ftp://host", "\"ftp://\""}, std::pair{"file:///etc", "\"file://\""},
                                     std::pair{"not a url", "not a valid address"}}) {
        const auto why = baseURLProblem(base);
        ASSERT_TRUE(why.has_value()) << base;
        EXPECT_NE(why->find(says), std::string::npos) << *why;
        EXPECT_NE(why->find("TALVEX_GEMINI_BASE_URL"), std::string::npos) << *why;
    }

    // HTTPS may go to any host. Plain HTTP is accepted only for loopback: any 127.x address,
    // localhost, and [::1].
    for (const char* ok : {"https://example.com/v1beta/models/m:generateContent",
                           "http://127.0.0.1:5000/v1beta/models/m:generateContent",
                           "http://127.1.2.3/x", "http://localhost:1/x", "http://[::1]:80/x"}) {
        EXPECT_EQ(refusalToSendKey(ok), std::nullopt) << ok;
    }
    for (const char* refused : {"http://example.com/x", "http://10.0.0.5/x", "http://127.0.0.1.evil.test/x",
                                "http://localhost.evil.test/x"}) {
        const auto why = refusalToSendKey(refused);
        ASSERT_TRUE(why.has_value()) << refused;
        EXPECT_NE(why->find("TALVEX_GEMINI_BASE_URL"), std::string::npos);
    }
}

TEST(AudioMimeTypes, ByExtensionInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a.m4a", "audio/mp4"}, {"/tmp/a.MP4", "audio/mp4"},   {"/tmp/a.aac", "audio/aac"},
        {"/tmp/a.Wav", "audio/wav"}, {"/tmp/a.caf", "audio/x-caf"}, {"/tmp/a.mp3", "application/octet-stream"},
        {"/tmp/a.aiff", "application/octet-stream"}, {"/tmp/noext", "application/octet-stream"},
    };
    // The extension is matched in any case. Unlisted ones, such as mp3 and aiff, and files without
    // an extension fall back to application/octet-stream.
    for (const auto& [path, mime] : cases) EXPECT_EQ(AudioProcessing::mimeType(path), mime) << path;
}

}  // namespace
}  // namespace talvex
