/*
 * Builds the JSON bodies sent to generateContent: plain text calls, JSON-transcript text calls,
 * audio calls and a warm-up, plus their generation configurations. Each body is an nlohmann::json
 * value assembled from the private helpers for the system instruction and the single user turn.
 * serialise turns a finished body into the string that is posted. The thinking settings only
 * affect the JSON-transcript configuration, through lowLatencyThinkingConfig.
 */
#include "backends/gemini/GeminiRequests.h"

#include "core/UnicodeText.h"
#include "backends/gemini/GeminiText.h"

#include <QByteArray>

namespace talvex::geminirequest {

using nlohmann::json;

// The model name is matched in lower case, so "Gemini-2.5-Flash" counts as 2.5. A name such as
// "gemini-1.5-pro" matches none of the three markers and gets no thinkingConfig at all.
std::optional<json> lowLatencyThinkingConfig(const ThinkingSettings& settings) {
    const std::string lower = lowercased(settings.model);
    const bool isGemini3 = geminitext::contains(lower, "gemini-3");
    if (!geminitext::contains(lower, "2.5") && !geminitext::contains(lower, "thinking") && !isGemini3) {
        return std::nullopt;
    }
    // An absent or non-positive budget turns thinking down: gemini-3 names get thinkingLevel
    // "minimal", others thinkingBudget 0. A positive budget such as 512 is passed through as is,
    // for gemini-3 names too.
    if (!settings.dictationThinkingBudget || *settings.dictationThinkingBudget <= 0) {
        if (isGemini3) return json{{"thinkingLevel", "minimal"}};
        return json{{"thinkingBudget", 0}};
    }
    return json{{"thinkingBudget", *settings.dictationThinkingBudget}};
}

// Temperature 0 and a schema whose only required field is transcript, matching the sentence that
// jsonTranscriptTextBody appends to the instruction.
json jsonTranscriptGenerationConfig(int maxOutputTokens, const ThinkingSettings& settings) {
    json config = {
        {"temperature", 0.0},
        {"maxOutputTokens", maxOutputTokens},
        {"responseMimeType", "application/json"},
        {"responseSchema",
         {{"type", "OBJECT"},
          {"properties", {{"transcript", {{"type", "STRING"}}}}},
          {"required", json::array({"transcript"})}}},
    };
    if (auto thinking = lowLatencyThinkingConfig(settings)) config["thinkingConfig"] = std::move(*thinking);
    return config;
}

std::string thinkingLabel(const ThinkingSettings& settings) {
    // Any present budget is printed, including zero or negative ones, for example
    // "thinkingBudget=0".
    if (settings.dictationThinkingBudget) return "thinkingBudget=" + std::to_string(*settings.dictationThinkingBudget);
    return "thinkingBudget=0 (disabled)";
}

namespace {

json systemInstructionOf(const std::string& text) { return {{"parts", json::array({{{"text", text}}})}}; }

json userContents(json parts) { return json::array({{{"role", "user"}, {"parts", std::move(parts)}}}); }

}  // namespace

json plainTextBody(const std::string& prompt, const std::string& systemInstruction, int maxOutputTokens,
                   double temperature, std::optional<double> topP) {
    json generation = {{"temperature", temperature}, {"maxOutputTokens", maxOutputTokens}};
    if (topP) generation["topP"] = *topP;
    return {
        {"systemInstruction", systemInstructionOf(systemInstruction)},
        {"contents", userContents(json::array({{{"text", prompt}}}))},
        {"generationConfig", std::move(generation)},
    };
}

json jsonTranscriptTextBody(const std::string& prompt, const std::string& systemInstruction, int maxOutputTokens,
                            const ThinkingSettings& settings) {
    return {
        {"systemInstruction", systemInstructionOf(systemInstruction + std::string(kJSONTranscriptSentence))},
        {"contents", userContents(json::array({{{"text", prompt}}}))},
        {"generationConfig", jsonTranscriptGenerationConfig(maxOutputTokens, settings)},
    };
}

json audioBody(const std::string& prompt, const std::string& systemInstruction, std::string_view audioData,
               const std::string& audioMimeType, json generationConfig) {
    // fromRawData wraps the audio bytes without copying them and toBase64 makes the copy, so
    // audioData only has to stay alive through this call.
    const QByteArray base64 =
        QByteArray::fromRawData(audioData.data(), static_cast<qsizetype>(audioData.size())).toBase64();
    json inlineData = {{"mimeType", audioMimeType}, {"data", std::string(base64.constData(), base64.size())}};
    return {
        {"systemInstruction", systemInstructionOf(systemInstruction)},
        {"contents", userContents(json::array({{{"text", prompt}}, {{"inlineData", std::move(inlineData)}}}))},
        {"generationConfig", std::move(generationConfig)},
    };
}

json warmUpBody() {
    return {
        {"contents", userContents(json::array({{{"text", "hi"}}}))},
        {"generationConfig", {{"maxOutputTokens", 1.0}, {"temperature", 0.0}}},
    };
}

// Compact output (indent -1). The replace handler swaps invalid UTF-8 for U+FFFD, where nlohmann's
// default handler would throw instead.
std::string serialise(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace talvex::geminirequest
