#pragma once
// Reading generateContent replies: decoding, text extraction, clean-up of
// free-form output and rate-limit classification. Pure functions; any thread.
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// A reply body that is not a readable generateContent reply (not JSON, not
// UTF-8, or a member of the wrong type).
class GeminiReplyDecodingError : public std::runtime_error {
public:
    explicit GeminiReplyDecodingError(const std::string& detail)
        : std::runtime_error("Gemini returned a reply that could not be read (" + detail +
                             "). Please try again.") {}
};

// The decoded reply. Every member is optional; unknown keys are ignored.
struct GeminiResponse {
    struct Part {
        std::optional<std::string> text;
    };
    struct Content {
        std::optional<std::vector<Part>> parts;
    };
    struct Candidate {
        std::optional<Content> content;
        std::optional<std::string> finishReason;
    };
    struct ErrorDetails {
        std::optional<std::string> message;
    };

    std::optional<ErrorDetails> error;
    std::optional<std::vector<Candidate>> candidates;

    // Throws GeminiReplyDecodingError.
    static GeminiResponse decode(std::string_view body);
};

// Figures of usageMetadata and the first candidate's finish reason, for log lines.
struct GeminiUsage {
    std::int64_t thoughtsTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t totalTokens = 0;
    std::optional<std::string> finishReason;

    // Nothing when the body is not a JSON object.
    static std::optional<GeminiUsage> read(std::string_view body);
};

namespace geminireply {

// Throws VantorError::transcriptionFailed("Gemini stopped early: " + reason)
// when a finish reason is present and is neither STOP nor
// FINISH_REASON_UNSPECIFIED in any letter case.
void checkFinishReason(const GeminiResponse::Candidate& candidate);

// The transcript text of a reply, tolerant of fences, prose and wrappers.
// Throws GeminiReplyDecodingError or VantorError (transcriptionFailed,
// invalidServerResponse, emptyTranscription).
std::string extractText(std::string_view body);

// The free-form text of a reply (first candidate with text), cleaned with
// cleanRawOutputText. Throws like extractText.
std::string extractRawText(std::string_view body);
// The same text as received (trimmed only), for answers that are JSON of
// their own, such as meeting summaries.
std::string extractUncleanedText(std::string_view body);

std::string cleanRawOutputText(std::string_view text);
std::optional<std::string> extractTranscriptFromJSONText(std::string_view text);
std::vector<std::string> extractBalancedJSONObjects(std::string_view text);
bool looksLikeJSONWrapperText(std::string_view text);

bool isRateLimited(std::string_view errorDescription);
bool isRateLimited(const std::exception& error);

}  // namespace geminireply

}  // namespace talvex
