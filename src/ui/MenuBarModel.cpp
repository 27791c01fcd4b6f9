/*
 * Turns a service snapshot into the tray's texts, check states and status symbol without touching
 * any widget. describeMenuBar picks the status text by precedence (dictation, meeting, processing,
 * ready, waiting for permissions, paused) and the symbol in the same order, then builds the
 * titles. elapsedText and dictateAction supply parts of the status line; menuBackends and
 * backendDisplayName read names from the engine registry.
 */
#include "ui/MenuBarModel.h"

#include "backends/engines/EngineRegistry.h"
#include "input/HotkeyFormat.h"

#include <cstdio>

namespace talvex {

// Keeps the registry's engine order, which becomes the submenu's order.
std::vector<BackendChoice> menuBackends() {
    std::vector<BackendChoice> list;
    for (const auto& engine : EngineRegistry::shared().engines())
        list.push_back({engine->value(), std::string(engine->name())});
    return list;
}

std::string backendDisplayName(TranscriptionBackend backend) {
    return std::string(engineFor(backend)->name());
}

std::string dictateAction(const HotkeyConfig& hotkey) {
    // A tap-hold hotkey is named by its key alone ("hold"); every other one by its full formatted
    // combination ("press").
    if (isModifierTapHoldHotkey(hotkey)) return "hold " + keyName(hotkey.keyCode);
    return "press " + formatHotkey(hotkey);
}

std::string elapsedText(std::int64_t seconds) {
    // Negative input is shown as "0:00".
    if (seconds < 0) seconds = 0;
    // 3725 gives h 1, m 2, sec 5, printed "1:02:05"; 245 gives "4:05", with minutes left unpadded
    // under an hour.
    const auto h = seconds / 3600, m = (seconds / 60) % 60, sec = seconds % 60;
    char buffer[32];
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                      static_cast<long long>(sec));
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(sec));
    return buffer;
}

MenuBarTexts describeMenuBar(const MenuBarSnapshot& s) {
    MenuBarTexts t;
    // Built once and used either as the main status or as a tail after a dictation's status.
    const std::string meeting = s.isMeetingRecording
                                    ? std::string(s.isMeetingPaused ? "Meeting recording paused" : "Recording meeting") +
                                          " \u2014 " + elapsedText(s.meetingElapsedSeconds)
                                    : std::string();
    if (s.isRecording)
        t.statusText = "Recording (" + s.recordingAppName + ")";
    else if (!meeting.empty())
        t.statusText = meeting;
    else if (s.isProcessing)
        t.statusText = "Transcribing\u2026";
    else if (s.isListenerEnabled && s.hasHotkeyListener)
        t.statusText = "Ready \u2014 " + dictateAction(s.hotkey) + " to dictate";
    else if (s.isListenerEnabled)
        t.statusText = "Waiting for Permissions";
    else
        t.statusText = "Paused";
    // The key-source suffix follows every state and comes before any meeting tail.
    t.statusText += s.keySourceSuffix;
    // A dictation during a meeting: the meeting still shows.
    if (s.isRecording && !meeting.empty()) t.statusText += " \u00B7 " + meeting;
    t.statusLine = "Status: " + t.statusText;
    t.pauseTitle = s.isListenerEnabled ? "Pause Dictation Service" : "Resume Dictation Service";
    t.stopEnabled = s.isRecording;
    t.backendTitle = "Backend: " + backendDisplayName(s.backend);
    // The check box says on or off; the title names the state in words only.
    t.continuousTitle = s.continuousDictationEnabled ? "Continuous Dictation: On" : "Continuous Dictation: Off";
    t.continuousChecked = s.continuousDictationEnabled;
    std::string wakeState = "Off";
    // "Listening" is possible only while the wake word is enabled.
    if (s.wakeWordEnabled) wakeState = s.wakeWordListening ? "Listening" : "On";
    t.wakeWordTitle = "Wake Word (say '" + s.wakeWord + "'): " + wakeState;
    t.wakeWordChecked = s.wakeWordEnabled;
    // A paused meeting and a paused listener share "pause.fill"; a dictation outranks a meeting.
    if (s.isRecording)
        t.symbolName = "mic.fill";
    else if (s.isMeetingRecording)
        t.symbolName = s.isMeetingPaused ? "pause.fill" : "record.circle";
    else if (s.isProcessing)
        t.symbolName = "hourglass";
    else if (s.isListenerEnabled)
        t.symbolName = s.hasHotkeyListener ? "waveform" : "exclamationmark.triangle.fill";
    else
        t.symbolName = "pause.fill";
    return t;
}

std::string modeMenuTitle(const std::vector<DictationMode>& modes, const std::string& activeModeID) {
    for (const auto& mode : modes)
        if (mode.id == activeModeID) return "Mode: " + mode.name + " " + mode.emoji;
    // Also the title when the list is empty.
    return "Mode: Standard \U0001F399\uFE0F";
}

std::string modeItemTitle(const DictationMode& mode) { return mode.emoji + " " + mode.name; }

std::string utilityItemTitle(const CustomUtility& utility) { return utility.emoji + "  " + utility.name; }

}  // namespace talvex
