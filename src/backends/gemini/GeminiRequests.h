#pragma once
// Request bodies and generation configurations of the generateContent API.
// Pure functions; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::geminirequest {

// What the low-latency settings depend on: the model name and the
// thinking-token budget (absent when thinking is off).
struct ThinkingSettings {
    std::string model;
    std::optional<std::int64_t> dictationThinkingBudget;
};

// Nothing for models without thinking control ("2.5", "thinking", "gemini-3").
std::optional<nlohmann::json> lowLatencyThinkingConfig(const ThinkingSettings& settings);
nlohmann::json jsonTranscriptGenerationConfig(int maxOutputTokens, const ThinkingSettings& settings);
// "thinkingBudget=N" or "thinkingBudget=0 (disabled)".
std::string thinkingLabel(const ThinkingSettings& settings);

inline constexpr std::string_view kJSONTranscriptSentence = " Return JSON with a single field named transcript.";

// Free-form text: temperature, maxOutputTokens and, when given, topP.
nlohmann::json plainTextBody(const std::string& prompt, const std::string& systemInstruction, int maxOutputTokens,
                             double temperature = 0.3, std::optional<double> topP = 0.9);
// JSON-transcript text call: the instruction gains the JSON sentence.
nlohmann::json jsonTranscriptTextBody(const std::string& prompt, const std::string& systemInstruction,
                                      int maxOutputTokens, const ThinkingSettings& settings);
// A text part followed by inline audio (standard Base64) with the given
// generation configuration.
nlohmann::json audioBody(const std::string& prompt, const std::string& systemInstruction, std::string_view audioData,
                         const std::string& audioMimeType, nlohmann::json generationConfig);
nlohmann::json warmUpBody();

// Serialised body; text that is not valid UTF-8 is carried with U+FFFD in
// place of the bad bytes.
std::string serialise(const nlohmann::json& body);

}  // namespace talvex::geminirequest
