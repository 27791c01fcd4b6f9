#pragma once
// The configuration record: one field per key of ~/.talvex/config.json.
// A plain value type; jobs queued on other threads take their own copy.
#include "config/VoiceWorkflow.h"
#include "config/Catalogues.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

enum class TranscriptionBackend { gemini, openAIWhisper, appleBuiltIn, parakeet, parakeetGemini, onDeviceWhisper };
enum class StyleMode { natural, chat, email, notes, tasks, formal };
enum class LanguageMode { autoDetect, english, hindi, mixed };
enum class ScriptPreference { autoDetect, native, romanized };
enum class HotkeyModifier { command, control, option, shift };
enum class SoundMode { chime, bell, softClick, doubleTap, ping, pop, glass, woodblock, whisper, none };

// Raw values as stored in the file; fromRaw returns nothing for an unknown value.
std::string_view rawValue(TranscriptionBackend v);
std::string_view rawValue(StyleMode v);
std::string_view rawValue(LanguageMode v);
std::string_view rawValue(ScriptPreference v);
std::string_view rawValue(HotkeyModifier v);
std::string_view rawValue(SoundMode v);
template <typename E> std::optional<E> fromRaw(std::string_view raw);

// Every backend in menu order.
const std::vector<TranscriptionBackend>& allTranscriptionBackends();
const std::vector<SoundMode>& allSoundModes();

struct HotkeyConfig {
    std::int64_t keyCode = 59;  // Left Control
    std::vector<HotkeyModifier> modifiers;
    bool operator==(const HotkeyConfig&) const = default;
};

struct FlowConfig {
    std::string apiKeyEnvVar = "GEMINI_API_KEY";
    std::string keychainService = "talvex";
    std::string keychainAccount = "gemini_api_key";
    std::string geminiModel = "gemini-2.5-flash";
    std::string languageHint = "en-US";
    LanguageMode languageMode = LanguageMode::mixed;
    ScriptPreference scriptPreference = ScriptPreference::autoDetect;
    StyleMode defaultStyleMode = StyleMode::natural;
    std::map<std::string, StyleMode> appModeOverrides;
    HotkeyConfig hotkey;
    std::optional<std::string> preferredInputDeviceUID;
    bool compressAudioForUpload = true;
    bool enableOfflineWhisperFallback = false;
    std::optional<std::string> offlineWhisperBinaryPath;
    std::optional<std::string> offlineWhisperModelPath;
    TranscriptionBackend transcriptionBackend = TranscriptionBackend::gemini;
    std::optional<std::string> parakeetBinaryPath;
    std::optional<std::string> parakeetModelPath;
    bool updatesEnabled = true;
    std::string updatesLatestReleaseAPIURL;
    std::string updatesReleasesPageURL;
    bool stripFillers = true;
    bool autoPunctuation = true;
    bool convertSpokenFormattingCommands = true;
    bool enableVoiceEditingCommands = true;
    bool blockInSensitiveFields = true;
    // Open the microphone at the hotkey's key-down, so a hold's recording starts
    // with the audio from the key-down (not only from the hold threshold).
    bool captureFromKeyDown = true;
    // Where the hotkey is read from: "auto" (by session and capability), "x11",
    // "portal" or "evdev". Kept as written; an unknown value counts as "auto".
    std::string keyboardBackend = "auto";
    bool enableConfidenceGuard = true;
    std::int64_t clipboardRestoreDelayMs = 250;
    std::int64_t minRecordingMs = 220;
    std::int64_t maxRecordingSeconds = 90;
    std::int64_t maxTranscriptionRetries = 0;
    double maxWordsPerSecond = 4.0;
    bool formatSpokenLists = true;
    std::string listBulletStyle = "dash";
    std::vector<std::string> acronyms;
    std::map<std::string, std::string> replacements;
    std::map<std::string, std::string> snippets;
    std::map<std::string, std::string> appStyles;
    std::int64_t commandModeKeyCode = 61;  // Right Option
    SoundMode soundMode = SoundMode::chime;
    bool silenceDetectionEnabled = true;
    double silenceThresholdDb = -40.0;
    double silenceDurationSecs = 1.5;
    bool continuousDictationEnabled = false;
    std::int64_t hudThemeIndex = 0;
    bool wakeWordEnabled = false;
    std::string wakeWord = "record";
    std::vector<VoiceWorkflow> voiceWorkflows;
    std::vector<DictationMode> dictationModes;
    std::string activeModeID = DictationMode::standardID;
    std::vector<CustomUtility> customUtilities;
    bool dynamicExpansionsEnabled = true;
    bool resourceEfficientMode = false;
    std::array<double, 2> hudPosition{0.0, 0.0};
    bool autoDetectMeetingApps = true;
    // Meetings record the default output's sound (the other side of a call) beside the microphone.
    bool meetingCaptureSystemSound = true;
    bool liveCaptionsEnabled = false;
    bool liveCaptionsTranslationEnabled = false;
    std::string liveCaptionsTargetLanguage = "en";
    bool geminiDictationThinkingEnabled = false;
    std::int64_t geminiDictationThinkingBudget = 1024;

    // Every default, with the built-in workflows, modes and utilities.
    static FlowConfig defaults();

    // Parakeet counts as configured when both paths are non-empty.
    [[nodiscard]] bool isParakeetConfigured() const;
    // The first mode whose id equals activeModeID, if any.
    [[nodiscard]] const DictationMode* activeMode() const;

    bool operator==(const FlowConfig&) const = default;
};

// Every field of FlowConfig, once: lets the configuration owner carry over
// exactly the fields one editor changed. A unit test keeps it complete.
#define TALVEX_FLOW_CONFIG_FIELDS(X) \
    X(apiKeyEnvVar) X(keychainService) X(keychainAccount) X(geminiModel) X(languageHint) X(languageMode) \
    X(scriptPreference) X(defaultStyleMode) X(appModeOverrides) X(hotkey) X(preferredInputDeviceUID) \
    X(compressAudioForUpload) X(enableOfflineWhisperFallback) X(offlineWhisperBinaryPath) \
    X(offlineWhisperModelPath) X(transcriptionBackend) X(parakeetBinaryPath) X(parakeetModelPath) \
    X(updatesEnabled) X(updatesLatestReleaseAPIURL) X(updatesReleasesPageURL) X(stripFillers) X(autoPunctuation) \
    X(convertSpokenFormattingCommands) X(enableVoiceEditingCommands) X(blockInSensitiveFields) \
    X(captureFromKeyDown) X(keyboardBackend) X(enableConfidenceGuard) X(clipboardRestoreDelayMs) \
    X(minRecordingMs) X(maxRecordingSeconds) X(maxTranscriptionRetries) X(maxWordsPerSecond) \
    X(formatSpokenLists) X(listBulletStyle) X(acronyms) X(replacements) X(snippets) X(appStyles) \
    X(commandModeKeyCode) X(soundMode) X(silenceDetectionEnabled) X(silenceThresholdDb) X(silenceDurationSecs) \
    X(continuousDictationEnabled) X(hudThemeIndex) X(wakeWordEnabled) X(wakeWord) X(voiceWorkflows) \
    X(dictationModes) X(activeModeID) X(customUtilities) X(dynamicExpansionsEnabled) X(resourceEfficientMode) \
    X(hudPosition) X(autoDetectMeetingApps) X(meetingCaptureSystemSound) X(liveCaptionsEnabled) \
    X(liveCaptionsTranslationEnabled) X(liveCaptionsTargetLanguage) X(geminiDictationThinkingEnabled) \
    X(geminiDictationThinkingBudget)

}  // namespace talvex
