/*
 * Builds a generateContent request body for each Gemini operation and sends it through execute,
 * which resolves and checks the address before posting on the shared transport. The reply is then
 * read as transcript text, raw text or a meeting summary. Blocking calls turn a failed transport
 * outcome into a VantorError: transformText makes two attempts, transcribeWithRetries repeats
 * transcribeOnce with growing pauses, and the meeting calls raise GeminiTransportError for
 * transport failures. The thinking budget fixed at construction reaches every request helper
 * through thinkingSettings. warmUpTransport throttles detached warm-up posts with an atomic
 * timestamp, and translateForCaptions runs transformText on the global pool while holding the
 * client weakly.
 */
#include "backends/gemini/GeminiClient.h"

#include "core/UnicodeText.h"
#include "core/GlobalPool.h"
#include "core/TalvexLogger.h"
#include "core/VantorError.h"
#include "backends/gemini/GeminiEndpoint.h"
#include "backends/gemini/GeminiPrompts.h"
#include "backends/gemini/GeminiReply.h"
#include "backends/gemini/GeminiText.h"
#include "config/KeychainStore.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace talvex {

using nlohmann::json;
namespace gt = geminitext;

namespace {

// Timeout handed to postDetached for warm-up posts, separate from the request timeouts that
// execute uses.
constexpr double kWarmUpTimeout = 6.0;
// Minimum gap between unforced warm-ups; warmUpTransport converts it to steady_clock ticks before
// comparing.
constexpr auto kWarmUpInterval = std::chrono::seconds(15);

// Runs before the delegating constructor, so a missing key throws before any member or transport
// exists.
std::string resolveKey(const FlowConfig& config) {
    auto key = lookupGeminiAPIKey(config);
    if (!key) throw VantorError::missingGeminiAPIKey(config.apiKeyEnvVar);
    return std::move(*key);
}

// missingReason stands in when the reply had no finishReason: transformText passes "STOP" and
// transcribeOnce passes "unknown".
std::string usageLine(const char* prefix, const GeminiUsage& usage, const char* missingReason,
                      const std::string& thinkingLabel) {
    return std::string(prefix) + "finishReason=" + usage.finishReason.value_or(missingReason) +
           " thoughtsTokens=" + std::to_string(usage.thoughtsTokens) +
           " outputTokens=" + std::to_string(usage.outputTokens) + " totalTokens=" + std::to_string(usage.totalTokens) +
           " " + thinkingLabel;
}

// The outcomes every deadline-bound call maps the same way.
[[noreturn]] void throwForFailedOutcome(const HttpOutcome& outcome) {
    // Only timeout and transportError get their own errors; noData, tooLarge and body all reach
    // invalidServerResponse, and so does any value outside the enum. Callers pass only non-body
    // outcomes.
    switch (outcome.kind) {
        case HttpOutcome::Kind::timeout: throw VantorError::transcriptionTimeout();
        case HttpOutcome::Kind::transportError: throw VantorError::transcriptionFailed(outcome.message);
        case HttpOutcome::Kind::noData:
        case HttpOutcome::Kind::tooLarge:
        case HttpOutcome::Kind::body: break;
    }
    throw VantorError::invalidServerResponse();
}

}  // namespace

// The key is looked up once here and the base URL is read from the environment; a missing key
// throws from resolveKey.
GeminiClient::GeminiClient(const FlowConfig& config)
    : GeminiClient(config, resolveKey(config), geminiendpoint::baseURLFromEnvironment()) {}

// lastWarmUpAt_ starts at the minimum rep, which warmUpTransport reads as "never warmed up", so
// the first unforced warm-up is always sent.
GeminiClient::GeminiClient(const FlowConfig& config, std::string apiKey, std::string baseURL)
    : model_(config.geminiModel),
      lastWarmUpAt_(std::numeric_limits<std::chrono::steady_clock::rep>::min()),
      baseURL_(std::move(baseURL)),
      transport_(GeminiTransport::create(std::move(apiKey))) {
    // With thinking disabled the budget stays nullopt, and thinkingSettings passes that on. With
    // thinking enabled, a configured 0 becomes 1 and 5'000'000'000 becomes 100'000'000.
    if (config.geminiDictationThinkingEnabled) {
        // Kept within a range that output budgets can add without overflow.
        dictationThinkingBudget_ =
            std::clamp<std::int64_t>(config.geminiDictationThinkingBudget, 1, 100'000'000);
    }
}

GeminiClient::~GeminiClient() = default;

// Every thinking-dependent helper receives this same pair of model and budget, so the request
// config and the log label cannot disagree.
geminirequest::ThinkingSettings GeminiClient::thinkingSettings() const { return {model_, dictationThinkingBudget_}; }

json GeminiClient::jsonTranscriptGenerationConfig(int maxOutputTokens) const {
    return geminirequest::jsonTranscriptGenerationConfig(maxOutputTokens, thinkingSettings());
}

std::optional<json> GeminiClient::lowLatencyThinkingConfig() const {
    return geminirequest::lowLatencyThinkingConfig(thinkingSettings());
}

std::string GeminiClient::thinkingLabel() const { return geminirequest::thinkingLabel(thinkingSettings()); }

// A missing address becomes an error: the base URL's own problem text when there is one, otherwise
// invalidServerResponse.
HttpOutcome GeminiClient::execute(const json& body, double timeoutSeconds, ExecuteMode mode) {
    const std::string serialised = geminirequest::serialise(body);
    const auto address = geminiendpoint::generateContentAddress(baseURL_, model_);
    if (!address) {
        if (auto problem = geminiendpoint::baseURLProblem(baseURL_)) throw VantorError::transcriptionFailed(*problem);
        throw VantorError::invalidServerResponse();
    }
    // Nothing is posted to an address the endpoint refuses to send the key to; the refusal text
    // becomes the error message.
    if (auto refusal = geminiendpoint::refusalToSendKey(*address)) throw VantorError::transcriptionFailed(*refusal);
    // The caller's deadline is the request timeout plus one second; a reply
    // after it is dropped with the aborted transfer.
    if (mode == ExecuteMode::deadline) return transport_->post(*address, serialised, timeoutSeconds + 1.0, true);
    // transferFailure mode posts with the exact timeout and false. Its callers, summarizeMeeting
    // and askQuestionAboutMeeting, map the outcomes themselves.
    return transport_->post(*address, serialised, timeoutSeconds, false);
}

std::string GeminiClient::transformTextRaw(const std::string& prompt, const std::string& systemInstruction,
                                           int maxOutputTokens, std::optional<double> timeoutOverride) {
    // A single attempt with a plain-text body and no thinking settings. Without an override it
    // uses timeout_, which defaults to 30 s.
    const json body = geminirequest::plainTextBody(prompt, systemInstruction, maxOutputTokens);
    const HttpOutcome outcome = execute(body, timeoutOverride.value_or(timeout_));
    // Any outcome other than body throws through throwForFailedOutcome, so extraction only ever
    // sees a reply body.
    if (outcome.kind != HttpOutcome::Kind::body) throwForFailedOutcome(outcome);
    return geminireply::extractRawText(outcome.body);
}

std::string GeminiClient::transformText(const std::string& prompt, const std::string& systemInstruction,
                                        int maxOutputTokens, std::optional<double> timeoutOverride) {
    // The body is built once and reused for both attempts.
    const json body = geminirequest::jsonTranscriptTextBody(prompt, systemInstruction, maxOutputTokens,
                                                            thinkingSettings());
    const double t = timeoutOverride.value_or(timeout_);
    const std::string label = thinkingLabel();
    TalvexLogger::shared().log("gemini_format_request: maxOutputTokens=" + std::to_string(maxOutputTokens) + " " +
                               label);

    // Seeded so the final rethrow always has an exception, though each failing path overwrites it.
    std::exception_ptr lastError = std::make_exception_ptr(VantorError::invalidServerResponse());
    // At most two attempts. Timeout, transport error, noData and tooLarge always lead to the
    // second attempt. An extraction error leads to it only when rate limited. With t = 8 in
    // deadline mode, two timeouts take about 9 + 0.05 + 9 s before transcriptionTimeout is thrown.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const HttpOutcome outcome = execute(body, t);
        switch (outcome.kind) {
            case HttpOutcome::Kind::timeout:
                lastError = std::make_exception_ptr(VantorError::transcriptionTimeout());
                continue;
            case HttpOutcome::Kind::transportError:
                lastError = std::make_exception_ptr(VantorError::transcriptionFailed(outcome.message));
                continue;
            case HttpOutcome::Kind::noData:
            case HttpOutcome::Kind::tooLarge:
                lastError = std::make_exception_ptr(VantorError::invalidServerResponse());
                continue;
            case HttpOutcome::Kind::body: break;
        }
        try {
            std::string text = geminireply::extractText(outcome.body);
            // A reply without usage data is still logged, using zero counts and "STOP".
            GeminiUsage usage = GeminiUsage::read(outcome.body).value_or(GeminiUsage{});
            TalvexLogger::shared().log(usageLine("gemini_format_response: ", usage, "STOP", label));
            return text;
        } catch (const std::exception& error) {
            // The reply may quote what the user said: the log gets its size and the reason only.
            TalvexLogger::shared().log("gemini_raw_response (attempt " + std::to_string(attempt) +
                                       "): bytes=" + std::to_string(outcome.body.size()) + " reason=" + error.what());
            // Extraction errors that are not rate limits rethrow unchanged on the first attempt.
            if (!geminireply::isRateLimited(error)) throw;
            lastError = std::current_exception();
        }
    }
    // After two failures, the error from the second attempt is the one thrown.
    std::rethrow_exception(lastError);
}

std::string GeminiClient::transcribeWithRetries(std::string_view audioData, const std::string& audioMimeType,
                                                const std::string& prompt, std::int64_t retries) {
    // k counts failures so far. Example: with retries 0, a plain failure throws at once, while a
    // rate-limited failure retries at k = 0 and k = 1, giving three attempts. Pauses grow
    // linearly: 1 s, 2 s for rate limits, or 0.35 s, 0.7 s, 1.05 s otherwise. A negative retries
    // value still allows two rate-limited retries.
    for (std::int64_t k = 0;; ++k) {
        try {
            return transcribeOnce(audioData, audioMimeType, prompt);
        } catch (const std::exception& e) {
            const bool limited = isRateLimited(e);
            const bool again = k < retries || (limited && k < std::max<std::int64_t>(retries, 2));
            if (!again) throw;
            const double pause = (limited ? 1.0 : 0.35) * static_cast<double>(k + 1);
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
    }
}

std::string GeminiClient::transcribeOnce(std::string_view audioData, const std::string& audioMimeType,
                                         const std::string& prompt) {
    // The output budget depends on the audio size and the thinking budget, so longer audio can
    // receive more tokens.
    const int budget = audioTranscriptionOutputBudget(audioData.size(), dictationThinkingBudget_);
    const json body = geminirequest::audioBody(prompt, geminiprompt::kTranscriptionSystemInstruction, audioData,
                                               audioMimeType, jsonTranscriptGenerationConfig(budget));
    const std::string label = thinkingLabel();
    TalvexLogger::shared().log("gemini_request: audioBytes=" + std::to_string(audioData.size()) +
                               " maxOutputTokens=" + std::to_string(budget) + " " + label);
    // No timeout override exists here; every transcription uses timeout_ plus the one-second
    // deadline margin.
    const HttpOutcome outcome = execute(body, timeout_);
    if (outcome.kind != HttpOutcome::Kind::body) throwForFailedOutcome(outcome);
    // Unlike transformText, usage is logged only when the reply carries it.
    if (auto usage = GeminiUsage::read(outcome.body)) {
        TalvexLogger::shared().log(usageLine("gemini_response: ", *usage, "unknown", label));
    }
    return geminireply::extractText(outcome.body);
}

void GeminiClient::warmUpTransport(bool force) {
    // All times are in raw steady_clock ticks, so the atomic can store them directly.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto last = lastWarmUpAt_.load();
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kWarmUpInterval).count();
    // Skips an unforced call when a warm-up is recorded and fewer than 15 s of ticks have passed;
    // a forced call ignores the timestamp.
    if (!force && last > std::numeric_limits<std::chrono::steady_clock::rep>::min() && now - last < interval) return;
    // The time is stored before the address checks, so an unusable address still starts the
    // throttle window.
    lastWarmUpAt_.store(now);
    const auto address = geminiendpoint::generateContentAddress(baseURL_, model_);
    // Warm-up never throws: a bad or refused address just returns.
    if (!address || geminiendpoint::refusalToSendKey(*address)) return;
    // The post is detached and its result is never read.
    transport_->postDetached(*address, geminirequest::serialise(geminirequest::warmUpBody()), kWarmUpTimeout);
}

std::string GeminiClient::transformDictatedText(const std::string& transcript, const FlowConfig& config,
                                                const DictationContext& context,
                                                const std::optional<std::string>& profileContext) {
    const std::string prompt = buildTextTransformPrompt(transcript, config, context, profileContext);
    // 8 s per attempt, so in deadline mode each attempt may take up to 9 s, and transformText
    // makes two.
    return transformText(prompt, geminiprompt::kFormatterSystemInstruction,
                         dictationFormattingOutputBudget(transcript), 8.0);
}

std::string GeminiClient::applyVoiceCommand(const std::string& instruction, const std::string& selectedText) {
    // One raw attempt with 4096 tokens and 12 s.
    std::string result = transformTextRaw(geminiprompt::voiceCommandPrompt(instruction, selectedText),
                                          geminiprompt::kVoiceCommandSystemInstruction, 4096, 12.0);
    // A result judged incomplete is rejected rather than returned.
    if (!voiceCommandResultLooksComplete(result, selectedText, instruction)) {
        throw VantorError::incompleteCommandResult();
    }
    return result;
}

std::string GeminiClient::applyCommandFromAudio(std::string_view audioData, const std::string& audioMimeType,
                                                const std::string& selectedText) {
    // A fixed generation config with no thinking settings, unlike transcription.
    const json generation = {{"temperature", 0.3}, {"maxOutputTokens", 4096}, {"topP", 0.9}};
    const json body = geminirequest::audioBody(geminiprompt::audioCommandPrompt(selectedText),
                                               geminiprompt::kAudioCommandSystemInstruction, audioData,
                                               audioMimeType, generation);
    const HttpOutcome outcome = execute(body, 15.0);
    if (outcome.kind != HttpOutcome::Kind::body) throwForFailedOutcome(outcome);
    // Only sizes are logged, after a successful reply. selectedTextLen counts characters, not
    // bytes.
    TalvexLogger::shared().log("cmd_combined: audioBytes=" + std::to_string(audioData.size()) +
                               " selectedTextLen=" + std::to_string(characterCount(selectedText)));
    return geminireply::extractText(outcome.body);
}

GeminiClient::MeetingSummaryResult GeminiClient::summarizeMeeting(const std::string& transcript,
                                                                  const MeetingTemplate& meetingTemplate) {
    const json body = geminirequest::plainTextBody(geminiprompt::meetingSummaryPrompt(transcript),
                                                   meetingTemplate.systemPrompt, 2048, 0.2, std::nullopt);
    // 90 s in transferFailure mode. A timeout, noData or tooLarge outcome all end up as
    // invalidServerResponse.
    const HttpOutcome outcome = execute(body, 90.0, ExecuteMode::transferFailure);
    if (outcome.kind == HttpOutcome::Kind::transportError) throw GeminiTransportError(outcome.message);
    if (outcome.kind != HttpOutcome::Kind::body) throw VantorError::invalidServerResponse();
    // The summary is a JSON object of its own; transcript extraction would drop it.
    std::string answer;
    try {
        answer = geminireply::extractUncleanedText(outcome.body);
    } catch (const VantorError& e) {
        // Only the empty-text error becomes MeetingSummaryMissing; any other VantorError from
        // extraction propagates as is.
        if (e.kind() != VantorError::Kind::emptyTranscription) throw;
        throw MeetingSummaryMissing("the reply had no text");
    }
    return parseMeetingSummary(answer);
}

std::string GeminiClient::askQuestionAboutMeeting(const std::string& transcript, const std::string& question) {
    const json body = geminirequest::plainTextBody(geminiprompt::meetingQuestionPrompt(transcript, question),
                                                   geminiprompt::kMeetingQuestionSystemInstruction, 2048, 0.2,
                                                   std::nullopt);
    // Same mapping as summarizeMeeting with 30 s, but the answer goes through transcript
    // extraction.
    const HttpOutcome outcome = execute(body, 30.0, ExecuteMode::transferFailure);
    if (outcome.kind == HttpOutcome::Kind::transportError) throw GeminiTransportError(outcome.message);
    if (outcome.kind != HttpOutcome::Kind::body) throw VantorError::invalidServerResponse();
    return geminireply::extractText(outcome.body);
}

void GeminiClient::translateForCaptions(const std::string& text, const std::string& targetLanguage,
                                        std::function<void(std::string)> completion) {
    // The task holds the client weakly: if the client is gone when it runs, completion receives
    // the untranslated text.
    std::weak_ptr<GeminiClient> weakSelf = weak_from_this();
    // The prompt is built on the calling thread and copied into the task along with the original
    // text.
    globalAsync([weakSelf, text, prompt = geminiprompt::captionPrompt(text, targetLanguage),
                 completion = std::move(completion)] {
        std::string result = text;
        if (auto self = weakSelf.lock()) {
            try {
                result = self->transformText(prompt, geminiprompt::kCaptionSystemInstruction, 512);
            } catch (const std::exception&) {
                result = text;  // captions show the original when translation fails
            }
        }
        // An empty completion is skipped; otherwise it runs exactly once per call.
        if (completion) completion(std::move(result));
    });
}

std::string GeminiClient::transformHistoryText(const std::string& text, HistoryTransformMode mode) {
    // Any mode other than toEnglish takes the Hindi path.
    if (mode == HistoryTransformMode::toEnglish) {
        return transformText(geminiprompt::toEnglishPrompt(text), geminiprompt::kToEnglishSystemInstruction, 512);
    }
    return transformText(geminiprompt::toHindiPrompt(text), geminiprompt::kToHindiSystemInstruction, 512);
}

// These statics forward directly to geminireply, so the reply readers can be used without a
// client.
std::string GeminiClient::extractText(std::string_view body) { return geminireply::extractText(body); }
std::string GeminiClient::cleanRawOutputText(std::string_view text) { return geminireply::cleanRawOutputText(text); }
std::optional<std::string> GeminiClient::extractTranscriptFromJSONText(std::string_view text) {
    return geminireply::extractTranscriptFromJSONText(text);
}
std::vector<std::string> GeminiClient::extractBalancedJSONObjects(std::string_view text) {
    return geminireply::extractBalancedJSONObjects(text);
}
bool GeminiClient::looksLikeJSONWrapperText(std::string_view text) {
    return geminireply::looksLikeJSONWrapperText(text);
}
bool GeminiClient::isRateLimited(const std::exception& error) { return geminireply::isRateLimited(error); }

GeminiClient::MeetingSummaryResult GeminiClient::parseMeetingSummary(std::string_view answer) {
    // Code fences are removed and the text is trimmed before parsing. A parse failure yields a
    // discarded value instead of throwing.
    const std::string cleaned = trimmed(gt::removingCodeFences(answer));
    MeetingSummaryResult result;
    const json parsed = json::parse(cleaned, nullptr, /*allow_exceptions=*/false);
    // A key that is missing or null leaves its field empty. A wrong type, or one non-string list
    // element, fails the whole decode.
    auto decode = [&]() -> bool {
        if (!parsed.is_object()) return false;
        auto text = [&](const char* key, std::string& out) {
            auto it = parsed.find(key);
            if (it == parsed.end() || it->is_null()) return true;
            if (!it->is_string()) return false;
            out = it->get<std::string>();
            return true;
        };
        auto list = [&](const char* key, std::vector<std::string>& out) {
            auto it = parsed.find(key);
            if (it == parsed.end() || it->is_null()) return true;
            if (!it->is_array()) return false;
            for (const auto& element : *it) {
                if (!element.is_string()) return false;
                out.push_back(element.get<std::string>());
            }
            return true;
        };
        return text("title", result.title) && text("summary", result.summary) &&
               list("keyPoints", result.keyPoints) && list("actionItems", result.actionItems) &&
               list("decisions", result.decisions) && list("followUps", result.followUps);
    };
    // Emptiness is checked after the fence removal, so a reply that is only a fence also counts as
    // empty.
    if (cleaned.empty()) throw MeetingSummaryMissing("the reply was empty");
    if (decode()) {
        // A title alone is not enough: {"title":"X"} throws here.
        if (trimmed(result.summary).empty() && result.keyPoints.empty() && result.actionItems.empty() &&
            result.decisions.empty() && result.followUps.empty())
            throw MeetingSummaryMissing("the reply's summary and lists were empty");
        return result;
    }
    // JSON that does not read as a summary is no summary (shown raw it would be noise).
    if (cleaned.front() == '{' || cleaned.front() == '[')
        throw MeetingSummaryMissing("the reply was JSON without a readable summary");
    return MeetingSummaryResult{.title = {}, .summary = cleaned, .keyPoints = {}, .actionItems = {},
                                .decisions = {}, .followUps = {}};
}

}  // namespace talvex
