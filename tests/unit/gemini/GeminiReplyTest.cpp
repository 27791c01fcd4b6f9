// Reading Gemini replies: transcript extraction from every shape the model
// answers in, the reply-level errors, clean-up of free-form output, and
// rate-limit classification.
#include "core/VantorError.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiReply.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace talvex {
namespace {

using nlohmann::json;

// A reply with one candidate holding the given parts.
std::string replyWithParts(const std::vector<std::string>& texts, std::optional<std::string> finishReason = "STOP") {
    json parts = json::array();
    for (const auto& t : texts) parts.push_back({{"text", t}});
    json candidate = {{"content", {{"parts", parts}}}};
    if (finishReason) candidate["finishReason"] = *finishReason;
    return json{{"candidates", json::array({candidate})}}.dump();
}

// Runs f and returns the kind of the VantorError it throws. If nothing is thrown, the failure is
// recorded here, so the caller's comparison against the returned kind reports a second, separate
// failure.
VantorError::Kind kindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VantorError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no VantorError thrown";
    return VantorError::Kind::parakeetNotConfigured;
}

// One transcript-extraction scenario: a label shown on failure, the raw part texts of a single
// candidate, and the transcript expected after trimming.
struct ExtractionCase {
    const char* name;
    std::vector<std::string> parts;
    std::string expected;
};

// Each case goes through replyWithParts with finish reason "STOP". The parts are joined with no
// separator before the transcript is searched for, so "{\"transcript\":\"Hello\"}" followed by "
// world" yields "Hello world". A part that is only a JSON wrapper without a transcript is dropped
// while a prose part is kept.
TEST(GeminiReplyExtraction, FindsTheTranscriptInEveryShapeTheModelUses) {
    const std::vector<ExtractionCase> cases = {
        {"plain JSON", {R"({"transcript": "  Hello there.  "})"}, "Hello there."},
        {"fenced JSON", {"```json\n{\"transcript\": \"  Fenced text. \"}\n```"}, "Fenced text."},
        {"fence in capitals", {"```JSON\n{\"transcript\":\"Upper fence\"}\n```"}, "Upper fence"},
        {"prose is kept as is", {"Just some prose, no braces."}, "Just some prose, no braces."},
        {"object inside prose", {"Here you go: {\"transcript\": \"inner\"} done"}, "inner"},
        {"second object holds it", {"{\"x\": 1} and {\"transcript\": \"second\"}"}, "second"},
        {"parts are joined without separator", {"{\"transcript\":\"Hello\"}", " world"}, "Hello world"},
        {"wrapper part skipped, prose kept", {"{\"other\": 1}", "kept"}, "kept"},
        {"nested braces", {"{\"a\": {\"b\": 1}, \"transcript\": \"nested\"}"}, "nested"},
        {"Devanagari transcript", {R"({"transcript":"नमस्ते दुनिया"})"}, "नमस्ते दुनिया"},
    };
    // The case name is streamed into the failure message so a failing row can be identified in the
    // table.
    for (const auto& c : cases) {
        EXPECT_EQ(GeminiClient::extractText(replyWithParts(c.parts)), c.expected) << c.name;
    }
}

// The first candidate carries only a JSON object without a transcript key and has no finish
// reason, so extraction moves on to the second candidate's "two".
TEST(GeminiReplyExtraction, LaterCandidateAnswersWhenEarlierHasNoText) {
    const json body = {{"candidates",
                        json::array({{{"content", {{"parts", json::array({{{"text", "{\"other\": true}"}}})}}}},
                                     {{"content", {{"parts", json::array({{{"text", "{\"transcript\":\"two\"}"}}})}}},
                                      {"finishReason", "STOP"}}})}};
    EXPECT_EQ(GeminiClient::extractText(body.dump()), "two");
}

// "stop" and "Finish_Reason_Unspecified" pass in any letter case, as does a missing reason. Any
// other reason throws transcriptionFailed, even when a transcript is present.
TEST(GeminiReplyExtraction, FinishReasonsAreCheckedInAnyLetterCase) {
    EXPECT_EQ(GeminiClient::extractText(replyWithParts({R"({"transcript":"a"})"}, "stop")), "a");
    EXPECT_EQ(GeminiClient::extractText(replyWithParts({R"({"transcript":"b"})"}, "Finish_Reason_Unspecified")), "b");
    EXPECT_EQ(GeminiClient::extractText(replyWithParts({R"({"transcript":"c"})"}, std::nullopt)), "c");
    // reason is a std::string copy, so it can be concatenated with the expected message prefix.
    for (const std::string reason : {"MAX_TOKENS", "Safety", "recitation"}) {
        try {
            GeminiClient::extractText(replyWithParts({R"({"transcript":"cut"})"}, reason));
            FAIL() << reason;
        } catch (const VantorError& e) {
            EXPECT_EQ(e.kind(), VantorError::Kind::transcriptionFailed);
            EXPECT_EQ(e.payload(), "Gemini stopped early: " + reason);  // as received, not upper-cased
        }
    }
}

// An error object with a message yields transcriptionFailed carrying that message. An error
// without a message, or a reply with neither candidates nor error, is invalidServerResponse.
// Replies that parse but hold no usable text are emptyTranscription.
TEST(GeminiReplyExtraction, ReplyLevelFailuresEndInTheirErrors) {
    // The API's own error message is passed on.
    try {
        GeminiClient::extractText(R"({"error": {"code": 400, "message": "API key not valid."}})");
        FAIL();
    } catch (const VantorError& e) {
        EXPECT_EQ(e.kind(), VantorError::Kind::transcriptionFailed);
        EXPECT_EQ(e.payload(), "API key not valid.");
    }
    EXPECT_EQ(kindOf([] { GeminiClient::extractText(R"({"error": {"code": 500}})"); }),
              VantorError::Kind::invalidServerResponse);
    EXPECT_EQ(kindOf([] { GeminiClient::extractText(R"({"promptFeedback": {}})"); }),
              VantorError::Kind::invalidServerResponse);
    EXPECT_EQ(kindOf([] { GeminiClient::extractText(R"({"candidates": []})"); }), VantorError::Kind::emptyTranscription);
    EXPECT_EQ(kindOf([] { GeminiClient::extractText(replyWithParts({"{\"summary\": \"no transcript\"}"})); }),
              VantorError::Kind::emptyTranscription);
    // A whitespace-only part plus a transcript of spaces still comes to nothing after trimming, so
    // it counts as empty rather than as prose.
    EXPECT_EQ(kindOf([] { GeminiClient::extractText(replyWithParts({"  \n ", R"({"transcript":"   "})"})); }),
              VantorError::Kind::emptyTranscription);
}

// Bodies that are not JSON, are cut off, have invalid UTF-8, have a wrong type for candidates or
// text, are not an object, are empty, or hold a number too large for a double all end in the
// dedicated decoding error type rather than a crash.
TEST(GeminiReplyExtraction, UnreadableBodiesFailWithoutCrashing) {
    const std::vector<std::string> bodies = {
        "<html>502 Bad Gateway</html>",
        R"({"candidates": [{"content": {"parts": [{"text": "cut)",  // truncated
        std::string(R"({"candidates":[{"content":{"parts":[{"text":")") + "\xff\xfe" + R"("}]}}]})",  // bad UTF-8
        R"({"candidates": "not a list"})",
        R"({"candidates": [{"content": {"parts": [{"text": 5}]}}]})",
        R"([1, 2, 3])",
        "",
        R"({"candidates": [{"content": {"parts": [{"text": "x"}]}}], "usageMetadata": {"totalTokenCount": 1e400}})",
    };
    for (const auto& body : bodies) {
        // The expectation names GeminiReplyDecodingError specifically, so any of these bodies
        // surfacing as a plain VantorError would fail here.
        EXPECT_THROW(GeminiClient::extractText(body), GeminiReplyDecodingError) << body;
    }
}

// A JSON null for "error" or "finishReason" is treated as if the member were absent, so the null
// error is not reported and the null reason is not checked.
TEST(GeminiReplyExtraction, NullMembersCountAsAbsent) {
    const json body = {{"error", nullptr},
                       {"candidates", json::array({{{"content", {{"parts", json::array({{{"text", "{\"transcript\":\"x\"}"}}})}}},
                                                   {"finishReason", nullptr}}})}};
    EXPECT_EQ(GeminiClient::extractText(body.dump()), "x");
}

// extractRawText joins the first candidate's parts, "Here is the summary: The short version.", and
// cleans off the lead-in up to the colon. A MAX_TOKENS finish still throws here, as it does in
// transcript extraction.
TEST(GeminiReplyRawText, FirstCandidateTextIsCleaned) {
    EXPECT_EQ(geminireply::extractRawText(replyWithParts({"Here is the summary:", " The short version."})),
              "The short version.");
    EXPECT_THROW(geminireply::extractRawText(replyWithParts({"partial"}, "MAX_TOKENS")), VantorError);
}

// Only top-level balanced objects holding a "transcript" key are collected. The stray "}" between
// them is skipped, the "}" inside the string value "}" does not close the object, and {"x":2} is
// dropped.
TEST(GeminiJSONUtilities, BalancedObjectsCollectOnlyTranscriptCarriers) {
    EXPECT_EQ(GeminiClient::extractBalancedJSONObjects(R"(a {"transcript":"1"} b {"x":2} } {"transcript":{"y":"}"}})"),
              (std::vector<std::string>{R"({"transcript":"1"})", R"({"transcript":{"y":"}"})"}));
    // An unclosed object yields nothing.
    EXPECT_TRUE(GeminiClient::extractBalancedJSONObjects(R"({"transcript": "open)").empty());
    // A transcript that is not a string, or text that is not JSON, gives nullopt instead of
    // throwing.
    EXPECT_EQ(GeminiClient::extractTranscriptFromJSONText(R"({"transcript": 3})"), std::nullopt);
    EXPECT_EQ(GeminiClient::extractTranscriptFromJSONText("not json"), std::nullopt);
}

// Text counts as wrapper when it mentions "transcript" in quotes in any case, refers to the
// requested JSON, is a bare fence, or starts with "{" after white space. An unquoted mention with
// braces later in the sentence does not count.
TEST(GeminiJSONUtilities, WrapperDetection) {
    EXPECT_TRUE(GeminiClient::looksLikeJSONWrapperText(R"(The "TRANSCRIPT" key)"));
    EXPECT_TRUE(GeminiClient::looksLikeJSONWrapperText("Here is the JSON you asked for"));
    EXPECT_TRUE(GeminiClient::looksLikeJSONWrapperText("the JSON requested"));
    EXPECT_TRUE(GeminiClient::looksLikeJSONWrapperText("```"));
    EXPECT_TRUE(GeminiClient::looksLikeJSONWrapperText("  \n{\"a\":1}"));
    EXPECT_FALSE(GeminiClient::looksLikeJSONWrapperText("a sentence about transcripts {x}"));
}

// Input to cleanRawOutputText and the exact text it must return.
struct CleanCase {
    const char* input;
    const char* expected;
};

// A lead-in ending in one or two colons is removed in any letter case, and text outside a fenced
// block is dropped. A lone opening or closing fence and empty fence pairs are removed. A lead-in
// phrase with no colon is left as it is.
TEST(GeminiCleanRawOutput, RemovesFencesAndLeadIns) {
    const std::vector<CleanCase> cases = {
        {"Sure, here is the modified text: The sentence.", "The sentence."},
        {"Here is the email:: Dear Sam,\nSee you.", "Dear Sam,\nSee you."},
        {"HERE'S THE CASUAL VERSION:\nhey!", "hey!"},
        {"Intro\n```text\nline one\nline two\n```\nOutro", "line one\nline two"},
        {"```\nonly opening fence\nand more", "only opening fence\nand more"},
        {"```\n```\nafter empty fences", "after empty fences"},
        {"text then fence\n```", "text then fence"},
        {"  Plain answer  ", "Plain answer"},
        {"Here is the summary", "Here is the summary"},
    };
    // The input itself is streamed as the failure label, since these cases carry no name.
    for (const auto& c : cases) EXPECT_EQ(GeminiClient::cleanRawOutputText(c.input), c.expected) << c.input;
}

// The decision is made only from the error's message text, matched regardless of case, so "429",
// "RESOURCE EXHAUSTED" and "Rate Limit" all count. It accepts any std::exception, not just
// VantorError.
TEST(GeminiRateLimit, ClassifiesByDescription) {
    EXPECT_TRUE(GeminiClient::isRateLimited(VantorError::transcriptionFailed("HTTP 429 Too Many Requests")));
    EXPECT_TRUE(GeminiClient::isRateLimited(VantorError::transcriptionFailed("RESOURCE EXHAUSTED: quota")));
    EXPECT_TRUE(GeminiClient::isRateLimited(std::runtime_error("Rate Limit reached")));
    EXPECT_FALSE(GeminiClient::isRateLimited(VantorError::transcriptionFailed("API key not valid")));
    EXPECT_FALSE(GeminiClient::isRateLimited(VantorError::emptyTranscription()));
}

// The fenced JSON is unwrapped and read member by member. The unknown "extra" member is ignored
// and the absent followUps stay empty.
TEST(GeminiMeetingSummary, ParsesJSONAndFallsBackToProse) {
    const auto parsed = GeminiClient::parseMeetingSummary(
        "```json\n{\"title\": \"Sync\", \"summary\": \"We met.\", \"keyPoints\": [\"a\"], \"actionItems\": [\"b\"],"
        " \"decisions\": [], \"extra\": 1}\n```");
    EXPECT_EQ(parsed.title, "Sync");
    EXPECT_EQ(parsed.summary, "We met.");
    EXPECT_EQ(parsed.keyPoints, std::vector<std::string>{"a"});
    EXPECT_EQ(parsed.actionItems, std::vector<std::string>{"b"});
    EXPECT_TRUE(parsed.decisions.empty());
    EXPECT_TRUE(parsed.followUps.empty());

    // Text that is not JSON becomes the trimmed summary, with an empty title and empty lists.
    const auto prose = GeminiClient::parseMeetingSummary("  The team agreed to ship on Friday.  ");
    // Aggregate order puts the title first and the summary second; the four lists follow, all
    // empty here.
    EXPECT_EQ(prose, (GeminiClient::MeetingSummaryResult{{}, "The team agreed to ship on Friday.", {}, {}, {}, {}}));

    // Lists alone are a summary.
    EXPECT_EQ(GeminiClient::parseMeetingSummary(R"({"summary": " ", "actionItems": ["Book the room"]})").actionItems,
              std::vector<std::string>{"Book the room"});
}

// MeetingSummaryMissing always reports the same what() text, while reason() tells three cases
// apart: empty text (including empty fences), JSON whose summary and lists are all blank, and JSON
// that cannot be read as a summary object (wrong member types, a non-object, or cut-off JSON).
TEST(GeminiMeetingSummary, AnAnswerWithoutASummaryIsNoSummaryAndSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"  \n ", "the reply was empty"},
        {"```json\n```", "the reply was empty"},
        {"{}", "the reply's summary and lists were empty"},
        {R"({"title": "Sync", "summary": "  ", "keyPoints": [], "actionItems": []})",
         "the reply's summary and lists were empty"},
        // A member of the wrong type, or JSON that is not an object.
        {R"({"title": "T", "keyPoints": "not a list"})", "the reply was JSON without a readable summary"},
        {R"({"summary": 5})", "the reply was JSON without a readable summary"},
        {R"(["We met."])", "the reply was JSON without a readable summary"},
        {R"({"summary": "cut off)", "the reply was JSON without a readable summary"},
    };
    // answer and reason are bound from each pair in the array.
    for (const auto& [answer, reason] : cases) {
        try {
            (void)GeminiClient::parseMeetingSummary(answer);
            ADD_FAILURE() << "no exception for " << answer;
        } catch (const MeetingSummaryMissing& e) {
            EXPECT_EQ(e.reason(), reason) << answer;
            EXPECT_STREQ(e.what(), "the model returned no summary");
        }
    }
}

}  // namespace
}  // namespace talvex
