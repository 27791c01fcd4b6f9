#pragma once
// The single client of the Gemini generateContent API: dictation transcription
// and formatting, command mode, utilities, meeting summaries and questions,
// caption translation and script conversion.
//
// Threads: every operation except translateForCaptions and warmUpTransport
// blocks its calling thread until the answer or the deadline, so callers are
// background threads (the worker queue or the global pool), never the main
// thread. Several threads may call one client at once. Create clients with
// std::make_shared (translateForCaptions holds its client weakly).
#include "backends/gemini/GeminiRequests.h"
#include "backends/gemini/GeminiTransport.h"
#include "config/Catalogues.h"
#include "config/FlowConfig.h"
#include "config/DictationContext.h"
#include "text/HistoryTextTransformer.h"

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// The model answered a summary request without a summary: an empty reply,
// JSON that does not read as a summary, or a summary with nothing in it.
// what() is the user's sentence; reason() says which, for the log.
class MeetingSummaryMissing : public std::runtime_error {
public:
    explicit MeetingSummaryMissing(std::string reason)
        : std::runtime_error("the model returned no summary"), reason_(std::move(reason)) {}
    [[nodiscard]] const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class GeminiClient : public HistoryTextTransformer, public std::enable_shared_from_this<GeminiClient> {
public:
    struct MeetingSummaryResult {
        std::string title;
        std::string summary;
        std::vector<std::string> keyPoints;
        std::vector<std::string> actionItems;
        std::vector<std::string> decisions;
        std::vector<std::string> followUps;
        bool operator==(const MeetingSummaryResult&) const = default;
    };

    static constexpr double kDefaultTimeout = 30.0;

    // Any thread. Resolves the key (environment variable named by apiKeyEnvVar,
    // else the keyring) and the address (TALVEX_GEMINI_BASE_URL, else the
    // public endpoint). Throws VantorError::missingGeminiAPIKey(apiKeyEnvVar).
    explicit GeminiClient(const FlowConfig& config);
    // Any thread. The key and base address given explicitly.
    GeminiClient(const FlowConfig& config, std::string apiKey, std::string baseURL);
    ~GeminiClient() override;

    [[nodiscard]] const std::string& model() const { return model_; }
    [[nodiscard]] std::optional<std::int64_t> dictationThinkingBudget() const { return dictationThinkingBudget_; }
    [[nodiscard]] double timeout() const { return timeout_; }
    [[nodiscard]] const std::string& baseURL() const { return baseURL_; }

    // ---- Transport-level calls (background threads) ----
    // Free-form text, one attempt, cleaned with cleanRawOutputText.
    std::string transformTextRaw(const std::string& prompt, const std::string& systemInstruction,
                                 int maxOutputTokens, std::optional<double> timeoutOverride = std::nullopt);
    // The transcript member of a JSON reply; a second attempt after a timeout,
    // a transport failure, an empty reply or a rate-limited reply.
    std::string transformText(const std::string& prompt, const std::string& systemInstruction, int maxOutputTokens,
                              std::optional<double> timeoutOverride = std::nullopt);
    // Inline audio transcription, one attempt (callers retry with isRateLimited).
    std::string transcribeOnce(std::string_view audioData, const std::string& audioMimeType,
                               const std::string& prompt);
    // transcribeOnce, tried again up to `retries` times after a failure (at
    // least twice when rate limited), with a growing pause between attempts.
    // Blocks for the pauses: never on the main thread.
    std::string transcribeWithRetries(std::string_view audioData, const std::string& audioMimeType,
                                      const std::string& prompt, std::int64_t retries);
    // Any thread; returns at once and never fails. Unforced warm-ups are sent
    // at most once per 15 seconds.
    void warmUpTransport(bool force);

    // ---- Dictation (background threads) ----
    // profileContext: the vocabulary sentence of the user's profile, if any.
    std::string transformDictatedText(const std::string& transcript, const FlowConfig& config,
                                      const DictationContext& context,
                                      const std::optional<std::string>& profileContext = std::nullopt);

    // ---- Commands, meetings, captions, history (background threads) ----
    std::string applyVoiceCommand(const std::string& instruction, const std::string& selectedText);
    std::string applyCommandFromAudio(std::string_view audioData, const std::string& audioMimeType,
                                      const std::string& selectedText);
    MeetingSummaryResult summarizeMeeting(const std::string& transcript, const MeetingTemplate& meetingTemplate);
    std::string askQuestionAboutMeeting(const std::string& transcript, const std::string& question);
    // Any thread; returns at once. completion runs once on a pool thread with
    // the translation, or with the input text when translation fails.
    void translateForCaptions(const std::string& text, const std::string& targetLanguage,
                              std::function<void(std::string)> completion);
    std::string transformHistoryText(const std::string& text, HistoryTransformMode mode) override;

    // ---- Configuration pieces (any thread) ----
    [[nodiscard]] nlohmann::json jsonTranscriptGenerationConfig(int maxOutputTokens) const;
    [[nodiscard]] std::optional<nlohmann::json> lowLatencyThinkingConfig() const;
    [[nodiscard]] std::string thinkingLabel() const;

    // ---- Reply reading (pure, any thread) ----
    static std::string extractText(std::string_view body);
    static std::string cleanRawOutputText(std::string_view text);
    static std::optional<std::string> extractTranscriptFromJSONText(std::string_view text);
    static std::vector<std::string> extractBalancedJSONObjects(std::string_view text);
    static bool looksLikeJSONWrapperText(std::string_view text);
    static bool isRateLimited(const std::exception& error);
    // The summary answer: a JSON object with the six summary keys, fenced or
    // not; prose becomes the summary text. Throws MeetingSummaryMissing for an
    // empty answer, JSON that is not a summary, or a summary with nothing in it.
    static MeetingSummaryResult parseMeetingSummary(std::string_view answer);

    // ---- Command-result checks (pure, any thread) ----
    static bool voiceCommandResultLooksComplete(std::string_view result, std::string_view selectedText,
                                                std::string_view instruction);
    static bool looksAbruptlyCutOff(std::string_view text);
    static std::vector<std::string> substantiveListItems(std::string_view text);
    static std::vector<std::string> commandContentAnchors(std::string_view text);

private:
    enum class ExecuteMode { deadline, transferFailure };
    HttpOutcome execute(const nlohmann::json& body, double timeoutSeconds,
                        ExecuteMode mode = ExecuteMode::deadline);
    [[nodiscard]] geminirequest::ThinkingSettings thinkingSettings() const;

    std::string model_;
    std::optional<std::int64_t> dictationThinkingBudget_;
    double timeout_ = kDefaultTimeout;
    std::atomic<std::chrono::steady_clock::rep> lastWarmUpAt_;
    std::string baseURL_;
    std::shared_ptr<GeminiTransport> transport_;
};

}  // namespace talvex
