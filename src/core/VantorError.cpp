/*
 * Builds each VantorError kind with its payload and its user-facing description. It also maps any
 * error description to a short HUD label by searching the lowercased text for keywords.
 */
#include "core/VantorError.h"

#include "core/PlatformText.h"

#include <algorithm>

namespace talvex {

// The environment variable name is both the payload and part of the description.
VantorError VantorError::missingGeminiAPIKey(const std::string& envVar) {
    return {Kind::missingGeminiAPIKey, envVar,
            "Gemini API key is missing. Set " + envVar + " or run --set-api-key-stdin, then restart."};
}
VantorError VantorError::transcriptionFailed(const std::string& message) {
    return {Kind::transcriptionFailed, message, "Gemini transcription failed: " + message};
}
// The description text comes from platformText::eventTapFailure.
VantorError VantorError::failedToCreateEventTap() {
    return {Kind::failedToCreateEventTap, {}, std::string(platformText::eventTapFailure)};
}
VantorError VantorError::failedToStartRecording() {
    return {Kind::failedToStartRecording, {}, "Unable to start microphone recording."};
}
VantorError VantorError::transcriptionTimeout() {
    return {Kind::transcriptionTimeout, {}, "Gemini request timed out."};
}
VantorError VantorError::emptyTranscription() {
    return {Kind::emptyTranscription, {}, "Gemini returned empty text."};
}
VantorError VantorError::invalidServerResponse() {
    return {Kind::invalidServerResponse, {}, "Gemini returned an unexpected response."};
}
VantorError VantorError::incompleteCommandResult() {
    return {Kind::incompleteCommandResult, {}, "Command result looked incomplete. Please try again."};
}
VantorError VantorError::parakeetNotConfigured() {
    return {Kind::parakeetNotConfigured, {},
            "Parakeet local ASR is not configured. Go to Settings -> Advanced to download and set paths."};
}

// The checks run in order and the first match wins. A description containing both "credits" and
// "429" gives "Credits Depleted". transcriptionFailed("HTTP 429") gives "Gemini Busy • Try Again",
// and missingGeminiAPIKey's own description matches "api key is missing".
std::string hudMessage(const std::string& errorDescription) {
    std::string d = errorDescription;
    // Each byte is cast to unsigned char before tolower, because passing a negative char value is
    // undefined.
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&](const char* s) { return d.find(s) != std::string::npos; };
    if (has("language mode mismatch")) return "Language Mismatch • Not Inserted";
    if (has("prepayment") || has("depleted") || has("credits")) return "Credits Depleted";
    if (has("resource exhausted") || has("429") || has("rate limit")) return "Gemini Busy • Try Again";
    if (has("api key is missing")) return "API Key Missing";
    return "Transcription Failed";
}

}  // namespace talvex
