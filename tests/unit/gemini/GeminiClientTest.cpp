// The client against a loopback mock of the API: what goes on the wire, the
// retry rule, deadlines, bad replies, connection reuse and concurrent use.
#include "core/TalvexLogger.h"
#include "core/VantorError.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiReply.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace talvex {
namespace {

using nlohmann::json;
using testing::GeminiMock;
using testing::MockReply;

// A fake key. The tests check that it reaches the request header and never shows up in error text
// or the log.
constexpr const char* kKey = "test-key-5b1e";

// Each test gets its own loopback mock and a client built with kKey and the mock's base URL.
class GeminiClientTest : public ::testing::Test {
protected:
    std::shared_ptr<GeminiClient> makeClient(FlowConfig config = FlowConfig{}) {
        return std::make_shared<GeminiClient>(config, kKey, mock.baseURL());
    }
    GeminiMock mock;
    std::shared_ptr<GeminiClient> client = makeClient();
};

// The kind of VantorError f throws, or nothing for any other outcome.
std::optional<VantorError::Kind> vantorKind(const std::function<void()>& f) {
    try {
        f();
    } catch (const VantorError& e) {
        return e.kind();
    } catch (...) {
    }
    // Any other exception is swallowed, so an exception of the wrong type shows up as nullopt in
    // the comparison.
    return std::nullopt;
}

TEST_F(GeminiClientTest, TransformTextSendsTheJSONTranscriptRequest) {
    // The reply's transcript has surrounding spaces, and transformText returns it trimmed.
    mock.enqueue(MockReply::withTranscript("  Formatted.  "));
    EXPECT_EQ(client->transformText("the prompt", "Be exact.", 1234), "Formatted.");

    const auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("x-goog-api-key"), kKey);
    // transformText asks for JSON output. The system text gets a sentence requiring a transcript
    // field appended, temperature is 0, the third argument becomes maxOutputTokens, and thinking
    // is turned off with a budget of 0.
    EXPECT_EQ(r.json(), json::parse(R"({
        "systemInstruction": {"parts": [{"text": "Be exact. Return JSON with a single field named transcript."}]},
        "contents": [{"role": "user", "parts": [{"text": "the prompt"}]}],
        "generationConfig": {"temperature": 0.0, "maxOutputTokens": 1234, "responseMimeType": "application/json",
            "responseSchema": {"type": "OBJECT", "properties": {"transcript": {"type": "STRING"}},
                               "required": ["transcript"]},
            "thinkingConfig": {"thinkingBudget": 0}}})"));
}

TEST_F(GeminiClientTest, TransformTextRawSendsThePlainRequestAndCleansTheAnswer) {
    // The raw call strips a lead-in line and the code fence around the answer.
    mock.enqueue(MockReply::withText("Here is the modified text:\n```\nHello, Sam.\n```"));
    EXPECT_EQ(client->transformTextRaw("p", "s", 4096, 12.0), "Hello, Sam.");
    const json body = mock.requests().at(0).json();
    // The raw request carries no schema: temperature 0.3, topP 0.9, and the system text sent
    // unchanged.
    EXPECT_EQ(body, json::parse(R"({
        "systemInstruction": {"parts": [{"text": "s"}]},
        "contents": [{"role": "user", "parts": [{"text": "p"}]}],
        "generationConfig": {"temperature": 0.3, "maxOutputTokens": 4096, "topP": 0.9}})"));
}

TEST_F(GeminiClientTest, TranscribeOnceSendsInlineAudio) {
    FlowConfig config;
    config.geminiDictationThinkingEnabled = true;
    config.geminiDictationThinkingBudget = 100;
    auto thinking = makeClient(config);
    // 600,000 bytes cycling through every byte value, so a large binary body is checked through
    // base64 encoding and back.
    std::string audio(600'000, '\0');
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
    // The reply wraps its JSON in a fenced block, and transcribeOnce unwraps it before reading
    // transcript.
    mock.enqueue(MockReply::withText("```json\n{\"transcript\": \"spoken words\"}\n```"));

    EXPECT_EQ(thinking->transcribeOnce(audio, "audio/wav", "TRANSCRIBE"), "spoken words");
    const json body = mock.requests().at(0).json();
    const json& parts = body["contents"][0]["parts"];
    EXPECT_EQ(parts[0]["text"], "TRANSCRIBE");
    EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "audio/wav");
    const std::string data = parts[1]["inlineData"]["data"];
    // The base64 text is sent as one unbroken line.
    EXPECT_EQ(data.find('\n'), std::string::npos);
    const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(data));
    EXPECT_EQ(std::string(decoded.constData(), decoded.size()), audio);
    // With thinking enabled, the token limit is 2048 plus the budget, here 2148, and the budget
    // itself goes in thinkingConfig.
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 2048 + 100);
    EXPECT_EQ(body["generationConfig"]["thinkingConfig"], json({{"thinkingBudget", 100}}));
    EXPECT_TRUE(body["systemInstruction"]["parts"][0]["text"].get<std::string>().starts_with(
        "You are a pure speech-to-text transcription engine."));
}

TEST_F(GeminiClientTest, TransformTextRetriesOnceOnTimeoutTransportFailureEmptyReplyAndRateLimit) {
    struct Case {
        const char* name;
        MockReply first;
    };
    MockReply slow = MockReply::withTranscript("too late");
    // Four seconds is far longer than the 0.3 s deadline each call passes, so the first attempt
    // times out.
    slow.delaySeconds = 4.0;
    MockReply cut = MockReply::withTranscript("cut off");
    cut.shape = MockReply::Shape::cutMidBody;
    MockReply empty;
    empty.shape = MockReply::Shape::empty;
    const Case cases[] = {
        {"timeout", slow},
        {"transport failure", cut},
        {"empty reply", empty},
        {"rate limited", MockReply::withError(429, "429 Resource exhausted: rate limit reached")},
    };
    for (const auto& c : cases) {
        GeminiMock local;
        local.enqueue(c.first);
        local.enqueue(MockReply::withTranscript("second time"));
        auto fresh = std::make_shared<GeminiClient>(FlowConfig{}, kKey, local.baseURL());
        // Each case fails the first attempt in its own way. The second reply is what comes back,
        // after exactly two requests.
        EXPECT_EQ(fresh->transformText("p", "s", 100, 0.3), "second time") << c.name;
        EXPECT_EQ(local.requestCount(), 2u) << c.name;
    }
}

TEST_F(GeminiClientTest, TransformTextDoesNotRetryOtherFailures) {
    // A 400 is not retried. It becomes transcriptionFailed, with the server's message as payload.
    mock.enqueue(MockReply::withError(400, "API key not valid. Please pass a valid API key."));
    try {
        client->transformText("p", "s", 100);
        FAIL();
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::transcriptionFailed);
        EXPECT_EQ(e.payload(), "API key not valid. Please pass a valid API key.");
    }
    MockReply html;
    html.body = "<html>Bad Gateway</html>";
    mock.enqueue(html);
    // A non-JSON body throws GeminiReplyDecodingError rather than a VantorError.
    EXPECT_THROW(client->transformText("p", "s", 100), GeminiReplyDecodingError);
    // A MAX_TOKENS finish reason ends as transcriptionFailed, also without a retry.
    mock.enqueue(MockReply::withText("{\"transcript\": \"x\"}", "MAX_TOKENS"));
    EXPECT_EQ(vantorKind([&] { client->transformText("p", "s", 100); }), VantorError::Kind::transcriptionFailed);
    // Three failures took three requests, so none of them was retried.
    EXPECT_EQ(mock.requestCount(), 3u);
}

TEST_F(GeminiClientTest, TwoTimeoutsEndInTranscriptionTimeout) {
    MockReply slow = MockReply::withTranscript("late");
    slow.delaySeconds = 4.0;
    // setFallback serves the slow reply to every request, so the retry is slow too.
    mock.setFallback(slow);
    // With a 0.2 s deadline against a 4 s reply, both attempts time out, ending in
    // transcriptionTimeout after two requests.
    EXPECT_EQ(vantorKind([&] { client->transformText("p", "s", 100, 0.2); }), VantorError::Kind::transcriptionTimeout);
    EXPECT_EQ(mock.requestCount(), 2u);
}

TEST_F(GeminiClientTest, SlowerThanTheDeadlineEndsInTranscriptionTimeout) {
    MockReply slow = MockReply::withText("late answer");
    slow.delaySeconds = 4.0;
    mock.enqueue(slow);
    // transformTextRaw does not retry a timeout, so only one request is made.
    EXPECT_EQ(vantorKind([&] { client->transformTextRaw("p", "s", 100, 0.3); }),
              VantorError::Kind::transcriptionTimeout);
    EXPECT_EQ(mock.requestCount(), 1u);
    // The late answer is gone: the next call gets its own reply.
    mock.enqueue(MockReply::withText("fresh"));
    // The next call reads "fresh" rather than the late answer, so the timed-out reply was not left
    // waiting on the connection.
    EXPECT_EQ(client->transformTextRaw("p", "s", 100, 5.0), "fresh");
}

TEST_F(GeminiClientTest, BadRepliesEndInTheirErrorsWithoutCrashing) {
    auto reply = [](std::string body) {
        MockReply r;
        r.body = std::move(body);
        return r;
    };
    // Builds a reply with a given broken shape. hugeBytes sets the size for the huge shapes.
    auto shaped = [](MockReply::Shape shape, size_t bytes = 0) {
        MockReply r = MockReply::withText("partial");
        r.shape = shape;
        r.hugeBytes = bytes;
        return r;
    };
    struct Case {
        const char* name;
        MockReply reply;
        std::function<void(const std::function<void()>&)> check;
    };
    auto isKind = [](VantorError::Kind kind) {
        return [kind](const std::function<void()>& call) { EXPECT_EQ(vantorKind(call), kind); };
    };
    auto isDecodingError = [](const std::function<void()>& call) { EXPECT_THROW(call(), GeminiReplyDecodingError); };
    // Broken JSON or UTF-8 throws a decoding error. No candidates, an empty body or an oversized
    // one is invalidServerResponse, and a cut connection is transcriptionFailed.
    const Case cases[] = {
        {"not JSON", reply("Service Unavailable"), isDecodingError},
        {"truncated JSON", reply(R"({"candidates": [{"content": {"parts": [{"te)"), isDecodingError},
        {"invalid UTF-8", reply(std::string(R"({"candidates":[{"content":{"parts":[{"text":"a)") + "\xc3\x28" +
                                R"("}]}}]})"),
         isDecodingError},
        {"no candidates", reply(R"({"usageMetadata": {"totalTokenCount": 3}})"),
         isKind(VantorError::Kind::invalidServerResponse)},
        {"connection cut mid-body", shaped(MockReply::Shape::cutMidBody), isKind(VantorError::Kind::transcriptionFailed)},
        {"empty body", shaped(MockReply::Shape::empty), isKind(VantorError::Kind::invalidServerResponse)},
        {"50 MB with length", shaped(MockReply::Shape::hugeSized, 50u << 20),
         isKind(VantorError::Kind::invalidServerResponse)},
        {"50 MB chunked", shaped(MockReply::Shape::hugeChunked, 50u << 20),
         isKind(VantorError::Kind::invalidServerResponse)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.enqueue(c.reply);
        c.check([&] { client->transformTextRaw("p", "s", 100, 10.0); });
    }
    // The client still works after all of them.
    mock.enqueue(MockReply::withText("still fine"));
    EXPECT_EQ(client->transformTextRaw("p", "s", 100, 10.0), "still fine");
}

TEST_F(GeminiClientTest, TenConsecutiveCallsShareOneConnection) {
    // Nothing is queued, so the mock answers each call with "ok".
    for (int i = 0; i < 10; ++i) EXPECT_EQ(client->transformText("p", "s", 100), "ok");
    EXPECT_EQ(mock.requestCount(), 10u);
    // All ten calls went over a single connection, so the client keeps it open between calls.
    EXPECT_EQ(mock.connectionCount(), 1u);
}

TEST_F(GeminiClientTest, ConcurrentCallsOnOneClientEachGetTheirOwnAnswer) {
    MockReply echo;
    // echoPrompt returns the prompt as the transcript, so a mismatch means a call got another
    // call's reply.
    echo.shape = MockReply::Shape::echoPrompt;
    mock.setFallback(echo);
    constexpr int kThreads = 6;
    constexpr int kCallsEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                const std::string prompt = "thread " + std::to_string(t) + " call " + std::to_string(i);
                try {
                    if (client->transformText(prompt, "s", 100) != prompt) ++mismatches;
                } catch (...) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(mock.requestCount(), static_cast<size_t>(kThreads * kCallsEach));
    // Concurrent calls may open extra connections, but no more than one per thread.
    EXPECT_LE(mock.connectionCount(), static_cast<size_t>(kThreads));
}

TEST_F(GeminiClientTest, UnforcedWarmUpsAreSentAtMostOncePer15Seconds) {
    // The two unforced warm-ups in a row send one request between them, and the forced one always
    // sends, giving two in total.
    client->warmUpTransport(false);
    client->warmUpTransport(false);
    client->warmUpTransport(true);
    ASSERT_TRUE(mock.waitForRequests(2, 10.0));
    EXPECT_FALSE(mock.waitForRequests(3, 0.5));
    for (const auto& r : mock.requests()) {
        EXPECT_EQ(r.path, "/v1beta/models/gemini-2.5-flash:generateContent");
        EXPECT_EQ(r.header("x-goog-api-key"), kKey);
        EXPECT_EQ(r.json(), json::parse(R"({"contents": [{"role": "user", "parts": [{"text": "hi"}]}],
                                            "generationConfig": {"maxOutputTokens": 1.0, "temperature": 0.0}})"));
    }
}

TEST(GeminiClientAddress, KeyIsNeverSentInClearToAnotherHost) {
    // A plain HTTP base URL to a non-loopback host is refused before sending, so the key never
    // goes out in clear text. The error says why, without containing the key.
    GeminiClient remote(FlowConfig{}, kKey, "http://192.0.2.1:8080");
    try {
        remote.transformText("p", "s", 10);
        FAIL();
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::transcriptionFailed);
        EXPECT_NE(e.payload().find("without HTTPS"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos);
    }
    // The same refusal applies to the warm-up, which neither throws nor sends.
    remote.warmUpTransport(true);  // silently does nothing

    FlowConfig badModel;
    badModel.geminiModel = "gemini/../../files?x=1";
    GeminiClient client(badModel, kKey, "https://example.invalid");
    // A model name containing path characters is rejected as invalidServerResponse rather than
    // ending as a connection failure.
    EXPECT_EQ(vantorKind([&] { client.transformTextRaw("p", "s", 10); }), VantorError::Kind::invalidServerResponse);
}

TEST(GeminiClientAddress, UnreachableServerIsATranscriptionFailure) {
    // Port 9 (discard) on loopback has no listener here.
    GeminiClient client(FlowConfig{}, kKey, "http://127.0.0.1:9");
    EXPECT_EQ(vantorKind([&] { client.transformTextRaw("p", "s", 10, 5.0); }), VantorError::Kind::transcriptionFailed);
}

TEST(GeminiClientConstruction, KeyAndAddressFromTheEnvironment) {
    GeminiMock mock;
    FlowConfig config;
    config.apiKeyEnvVar = "TALVEX_TEST_GEMINI_KEY";
    ::setenv("TALVEX_TEST_GEMINI_KEY", "env-key-77", 1);
    ::setenv("TALVEX_GEMINI_BASE_URL", mock.baseURL().c_str(), 1);
    // The constructor reads the key from the variable named by apiKeyEnvVar and the base URL from
    // TALVEX_GEMINI_BASE_URL. Both are unset right after, and the call still succeeds, so the
    // client kept the values it read at construction.
    GeminiClient client(config);
    ::unsetenv("TALVEX_GEMINI_BASE_URL");
    ::unsetenv("TALVEX_TEST_GEMINI_KEY");
    EXPECT_EQ(client.baseURL(), mock.baseURL());
    EXPECT_EQ(client.transformText("p", "s", 10), "ok");
    EXPECT_EQ(mock.requests().at(0).header("x-goog-api-key"), "env-key-77");
}

TEST(GeminiClientLog, WritesUsageLinesAndNeverTheKey) {
    const auto logs = std::filesystem::temp_directory_path() / ("talvex-gemini-log-" + std::to_string(::getpid()));
    // Bootstraps the shared logger into a per-process temporary folder, so the test can read back
    // what the client wrote.
    TalvexLogger::shared().bootstrap(logs);
    GeminiMock mock;
    auto client = std::make_shared<GeminiClient>(FlowConfig{}, kKey, mock.baseURL());
    mock.enqueue(MockReply::withTranscript("fine"));
    EXPECT_EQ(client->transformText("p", "s", 1024), "fine");
    MockReply bad;
    // A SAFETY finish reason fails the call even though the reply has text in it.
    bad.body = R"({"candidates": [{"content": {"parts": [{"text": "words the user said"}]}, "finishReason": "SAFETY"}]})";
    mock.enqueue(bad);
    EXPECT_THROW(client->transformText("p", "s", 1024), VantorError);
    mock.enqueue(MockReply::withTranscript("heard"));
    EXPECT_EQ(client->transcribeOnce("abc", "audio/wav", "p"), "heard");
    TalvexLogger::shared().flush();

    std::ifstream in(logs / "talvex.log");
    std::stringstream content;
    content << in.rdbuf();
    const std::string log = content.str();
    // The usage line for a text request gives the token limit, the thinking budget and the mock's
    // token counts.
    EXPECT_NE(log.find("gemini_format_request: maxOutputTokens=1024 thinkingBudget=0 (disabled)"), std::string::npos);
    EXPECT_NE(log.find("gemini_format_response: finishReason=STOP thoughtsTokens=0 outputTokens=7 totalTokens=49 "
                       "thinkingBudget=0 (disabled)"),
              std::string::npos);
    // An unreadable reply is logged by its size and the reason, never its text.
    EXPECT_NE(log.find("gemini_raw_response (attempt 0): bytes=" + std::to_string(bad.body.size()) +
                       " reason=Gemini transcription failed: Gemini stopped early: SAFETY"),
              std::string::npos)
        << log;
    // The text of the refused reply is absent from the log.
    EXPECT_EQ(log.find("words the user said"), std::string::npos);
    // Audio requests log the audio size in bytes, here 3 for "abc".
    EXPECT_NE(log.find("gemini_request: audioBytes=3 maxOutputTokens=1024 thinkingBudget=0 (disabled)"),
              std::string::npos);
    EXPECT_NE(log.find("gemini_response: finishReason=STOP thoughtsTokens=0 outputTokens=7 totalTokens=49"),
              std::string::npos);
    // The key appears nowhere in the log.
    EXPECT_EQ(log.find(kKey), std::string::npos);
    std::filesystem::remove_all(logs);
}

}  // namespace
}  // namespace talvex
