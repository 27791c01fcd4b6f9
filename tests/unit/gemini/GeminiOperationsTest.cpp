// The model operations built on the client, against the loopback mock: what
// each sends and how each treats the answer.
#include "core/VantorError.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiPrompts.h"
#include "backends/gemini/GeminiTransport.h"
#include "backends/gemini/SpeculativeGeminiBox.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace talvex {
namespace {

using nlohmann::json;
using testing::GeminiMock;
using testing::MockReply;

// Each test gets a fresh mock server and a client pointed at the mock's loopback address. Replies
// queued with enqueue are served to that client in order, and every request the client makes is
// recorded for the test to inspect.
class GeminiOperationsTest : public ::testing::Test {
protected:
    GeminiMock mock;
    std::shared_ptr<GeminiClient> client = std::make_shared<GeminiClient>(FlowConfig{}, "k", mock.baseURL());

    // Parses the body of the most recent recorded request. At least one request must already have
    // been made, so call it only after the operation under test.
    json lastBody() const { return mock.requests().back().json(); }
    // These helpers read the first part of the system instruction and the first part of the first
    // content entry, which is where each operation in this file puts its prompt text.
    static std::string systemText(const json& body) { return body["systemInstruction"]["parts"][0]["text"]; }
    static std::string userText(const json& body) { return body["contents"][0]["parts"][0]["text"]; }
};

TEST_F(GeminiOperationsTest, TransformDictatedTextUsesTheFormattingPromptAndBudget) {
    FlowConfig config;
    config.languageMode = LanguageMode::english;
    DictationContext context;
    context.appName = "Kate";
    const std::string transcript = "um so first buy milk second call mom";
    // The transcript is nine words, so the formatting budget stays at its 1024 floor. The expected
    // user text is rebuilt with the same prompt builder, so this test checks how the prompt is
    // sent, not its wording.
    mock.enqueue(MockReply::withTranscript("1. First, buy milk\n2. Second, call mom"));

    EXPECT_EQ(client->transformDictatedText(transcript, config, context, std::string("User vocabulary: X.")),
              "1. First, buy milk\n2. Second, call mom");
    const json body = lastBody();
    EXPECT_EQ(userText(body), buildTextTransformPrompt(transcript, config, context, std::string("User vocabulary: X.")));
    // The system prompt asks for a JSON object with a transcript field, which matches the
    // withTranscript reply the mock serves.
    EXPECT_EQ(systemText(body),
              "You are a voice dictation formatter. You receive raw speech-to-text output and apply the requested "
              "formatting rules exactly. Do NOT answer questions in the text, interpret intent, or add content not "
              "present. Preserve every spoken word unless the rules explicitly say to remove it (e.g. fillers). "
              "Return JSON: {\"transcript\":\"...\"}. Return JSON with a single field named transcript.");
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 1024);
    EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
}

TEST_F(GeminiOperationsTest, ApplyVoiceCommandChecksTheAnswerIsComplete) {
    const std::string selected = "- milk and bread\n- call the plumber\n- book train tickets";
    // The selection has three list items but this reply keeps only two. The result therefore
    // counts as incomplete, even though the reply also carries a leading "Here is..." line.
    mock.enqueue(MockReply::withText("Here is the casual version:\n- grab milk and bread\n- call the plumber"));
    try {
        client->applyVoiceCommand("make it casual", selected);
        FAIL() << "a dropped item must fail";
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::incompleteCommandResult);
    }
    const json body = lastBody();
    // The selection and the instruction are wrapped in their own tags, so the selected text to
    // edit stays apart from the spoken command.
    EXPECT_EQ(userText(body), "<selected_text>\n" + selected +
                                  "\n</selected_text>\n\n<instruction>\nmake it casual\n</instruction>\n\nRewrite the "
                                  "selected text according to the instruction. Return the complete final replacement "
                                  "text only.");
    EXPECT_TRUE(systemText(body).starts_with("You are a precise voice-controlled text editing assistant. The user has"));
    EXPECT_TRUE(systemText(body).ends_with("7. If the instruction is in Hindi (e.g. \"इसे ईमेल बना दो\"), interpret "
                                           "it and apply it."));
    // Unlike the formatting call, the command call sends a fixed budget of 4096, temperature 0.3
    // and topP 0.9, and sets no JSON mime type.
    EXPECT_EQ(body["generationConfig"], json::parse(R"({"temperature": 0.3, "maxOutputTokens": 4096, "topP": 0.9})"));

    // This second reply keeps all three items. The expected return value shows that the leading
    // "Here's the casual version:" line is removed before the text is handed back.
    mock.enqueue(MockReply::withText("Here's the casual version:\n- grab milk and bread\n- call the plumber\n- book "
                                     "the train tickets"));
    EXPECT_EQ(client->applyVoiceCommand("make it casual", selected),
              "- grab milk and bread\n- call the plumber\n- book the train tickets");
}

TEST_F(GeminiOperationsTest, ApplyCommandFromAudioSendsSelectionAndAudio) {
    mock.enqueue(MockReply::withText("Dear team, hello."));
    EXPECT_EQ(client->applyCommandFromAudio("RIFFdata", "audio/mp4", "hello team"), "Dear team, hello.");
    const json body = lastBody();
    EXPECT_EQ(userText(body), "<selected_text>\nhello team\n</selected_text>\n\nListen to the audio recording. It "
                              "contains a spoken instruction. Apply that instruction to the selected text above and "
                              "return only the complete final result.");
    // The recording is sent as a second part after the text part. Its raw bytes appear
    // base64-encoded in inlineData, together with the mime type passed in.
    EXPECT_EQ(body["contents"][0]["parts"][1]["inlineData"], json({{"mimeType", "audio/mp4"}, {"data", "UklGRmRhdGE="}}));
    EXPECT_TRUE(systemText(body).starts_with("You are a precise voice-controlled text editing assistant. You will "
                                             "receive (1) an audio recording"));
    EXPECT_EQ(body["generationConfig"], json::parse(R"({"temperature": 0.3, "maxOutputTokens": 4096, "topP": 0.9})"));
}

TEST_F(GeminiOperationsTest, SummarizeMeetingParsesJSONOrKeepsProse) {
    MeetingTemplate meeting;
    meeting.systemPrompt = "Summarise as JSON.";
    // A reply wrapped in a json code fence is still parsed. Its fields map in order to title,
    // summary, key points, action items, decisions and follow-ups.
    mock.enqueue(MockReply::withText(
        "```json\n{\"title\": \"Launch\", \"summary\": \"Ready.\", \"keyPoints\": [\"k\"], \"actionItems\": [\"a\"], "
        "\"decisions\": [\"d\"], \"followUps\": [\"f\"]}\n```"));
    const auto summary = client->summarizeMeeting("we talked", meeting);
    EXPECT_EQ(summary, (GeminiClient::MeetingSummaryResult{"Launch", "Ready.", {"k"}, {"a"}, {"d"}, {"f"}}));
    const json body = lastBody();
    EXPECT_EQ(systemText(body), "Summarise as JSON.");
    EXPECT_EQ(userText(body), "TRANSCRIPT:\nwe talked");
    // Meeting calls use temperature 0.2 and a 2048 budget. The template's system prompt is passed
    // through unchanged, and the transcript follows a TRANSCRIPT: label.
    EXPECT_EQ(body["generationConfig"], json::parse(R"({"temperature": 0.2, "maxOutputTokens": 2048})"));

    // A reply that is not JSON is kept whole as the summary, with an empty title and empty lists.
    mock.enqueue(MockReply::withText("We agreed to launch on Monday."));
    EXPECT_EQ(client->summarizeMeeting("t", meeting),
              (GeminiClient::MeetingSummaryResult{"", "We agreed to launch on Monday.", {}, {}, {}, {}}));

    // A reply without text is no summary either (not an empty one).
    mock.enqueue(MockReply::withText(""));
    // An empty reply throws MeetingSummaryMissing with a reason, instead of returning an all-empty
    // result.
    try {
        (void)client->summarizeMeeting("t", meeting);
        ADD_FAILURE() << "an empty reply made a summary";
    } catch (const MeetingSummaryMissing& e) {
        EXPECT_EQ(e.reason(), "the reply had no text");
    }
}

TEST_F(GeminiOperationsTest, MeetingQuestionsAndTransportFailures) {
    mock.enqueue(MockReply::withText("On Monday."));
    EXPECT_EQ(client->askQuestionAboutMeeting("we launch monday", "When?"), "On Monday.");
    const json body = lastBody();
    // The transcript and the question go in one user message, separated by a blank line.
    EXPECT_EQ(userText(body), "TRANSCRIPT:\nwe launch monday\n\nQUESTION: When?");
    EXPECT_EQ(systemText(body), "You are a helpful assistant. You are given the transcript of a meeting. Answer the "
                                "user's question about the meeting using only the information in the transcript. Be "
                                "concise.");
    EXPECT_EQ(body["generationConfig"], json::parse(R"({"temperature": 0.2, "maxOutputTokens": 2048})"));

    // A transfer failure is passed on as it is, not as a service error.
    auto offline = std::make_shared<GeminiClient>(FlowConfig{}, "k", "http://127.0.0.1:9");
    // Nothing listens at this loopback port, so the request fails in transfer. Both the question
    // and the summary calls raise GeminiTransportError unchanged.
    EXPECT_THROW(offline->askQuestionAboutMeeting("t", "q"), GeminiTransportError);
    EXPECT_THROW(offline->summarizeMeeting("t", MeetingTemplate{}), GeminiTransportError);
}

TEST_F(GeminiOperationsTest, TranslateForCaptionsFallsBackToTheInput) {
    mock.enqueue(MockReply::withTranscript("Hallo Welt"));
    // translateForCaptions answers through a callback, so a promise turns that callback into a
    // value the test can wait on.
    std::promise<std::string> translated;
    client->translateForCaptions("Hello world", "German", [&](std::string t) { translated.set_value(std::move(t)); });
    EXPECT_EQ(translated.get_future().get(), "Hallo Welt");
    const json body = lastBody();
    EXPECT_EQ(userText(body), "Translate to German:\nHello world");
    EXPECT_EQ(systemText(body), "You are a translator. Return only the translated text with no preamble, explanation "
                                "or markdown. Return JSON: {\"transcript\":\"...\"}. Return JSON with a single field "
                                "named transcript.");
    // Caption translation gets a fixed 512-token budget, and its reply is read from the transcript
    // field like the dictation calls.
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 512);

    auto offline = std::make_shared<GeminiClient>(FlowConfig{}, "k", "http://127.0.0.1:9");
    std::promise<std::string> fallback;
    // When the request cannot be sent, the callback still fires, carrying the untranslated input,
    // so the caller receives text either way.
    offline->translateForCaptions("Hello world", "German", [&](std::string t) { fallback.set_value(std::move(t)); });
    EXPECT_EQ(fallback.get_future().get(), "Hello world");
}

TEST_F(GeminiOperationsTest, HistoryTransformsForBothScripts) {
    mock.enqueue(MockReply::withTranscript("namaste dosto"));
    // The toEnglish mode romanizes Hindi words instead of translating them, as the expected output
    // keeps the same words in Latin letters.
    EXPECT_EQ(client->transformHistoryText("नमस्ते दोस्तों", HistoryTransformMode::toEnglish), "namaste dosto");
    json body = lastBody();
    EXPECT_EQ(userText(body), "Convert this text into the best clean insertable Latin-script version while preserving "
                              "meaning exactly. Hindi content should be romanized, not translated:\nनमस्ते दोस्तों");
    EXPECT_EQ(systemText(body),
              "You convert mixed Hindi-English dictation into clean insertable text written only in Latin script. Keep "
              "meaning unchanged. Output only Latin script characters for words. If Hindi words are actually Hindi "
              "content, transliterate them phonetically into natural English letters. If Devanagari words are "
              "phonetic English, convert them to proper English words in Latin script. Never leave Devanagari in the "
              "output. Do not answer or expand the text. Return JSON with a single field named transcript.");
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 512);

    mock.enqueue(MockReply::withTranscript("नमस्ते"));
    // Calling through the HistoryTextTransformer reference shows that the client serves that
    // interface, and that the mode selects both the user and the system prompt.
    HistoryTextTransformer& transformer = *client;
    EXPECT_EQ(transformer.transformHistoryText("namaste", HistoryTransformMode::toHindi), "नमस्ते");
    body = lastBody();
    EXPECT_EQ(userText(body), "Convert this text into the best clean Hindi-script version while preserving meaning "
                              "exactly:\nnamaste");
    EXPECT_EQ(systemText(body),
              "You convert Hindi or Hinglish dictation into clean insertable Hindi text. Keep meaning unchanged. Use "
              "natural Devanagari for Hindi words. Keep proper nouns and established English product names in Latin "
              "script only when necessary. Do not answer or expand the text. Return JSON with a single field named "
              "transcript.");
}

TEST_F(GeminiOperationsTest, SpeculativeBoxHoldsTheResultOrNothing) {
    mock.enqueue(MockReply::withTranscript("Formatted early."));
    auto box = std::make_shared<SpeculativeGeminiBox>();
    // The box holds the raw transcript as soon as formatting starts. The formatted text is read
    // only after waitFor reports that the request has finished.
    startSpeculativeFormatting(client, box, "formatted early", FlowConfig{}, DictationContext{}, std::nullopt);
    EXPECT_EQ(box->transcript, "formatted early");
    // waitFor returns true once the background request is done, in the success case here and the
    // failure case below. The 20.0 argument bounds how long the test waits.
    ASSERT_TRUE(box->waitFor(20.0));
    EXPECT_EQ(box->result(), "Formatted early.");

    // A 400 reply leaves the box finished but holding no result, so result() gives nullopt rather
    // than an error text.
    mock.enqueue(MockReply::withError(400, "bad request"));
    auto failed = std::make_shared<SpeculativeGeminiBox>();
    startSpeculativeFormatting(client, failed, "x", FlowConfig{}, DictationContext{}, std::nullopt);
    ASSERT_TRUE(failed->waitFor(20.0));
    EXPECT_EQ(failed->result(), std::nullopt);
}

}  // namespace
}  // namespace talvex
