#pragma once
// What the tray menu shows for a given service state: the status line, the
// titles that change, the check marks and the status symbol. Pure functions
// of a snapshot, so the rules are tested without a tray.
#include "config/Catalogues.h"
#include "config/FlowConfig.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

// The backends in the order of the backend submenu (the engine registry's).
struct BackendChoice {
    TranscriptionBackend backend;
    std::string displayName;  // "Gemini", "OpenAI Whisper", … "whisper.cpp"
};
std::vector<BackendChoice> menuBackends();
// The engine's name in the tray and on the HUD.
std::string backendDisplayName(TranscriptionBackend backend);

// The service state the menu follows (main thread, copied at each refresh).
struct MenuBarSnapshot {
    bool isRecording = false;
    std::string recordingAppName;  // activeContext.appName while recording
    bool isListenerEnabled = true;
    bool hasHotkeyListener = false;
    HotkeyConfig hotkey{};  // the configured dictation key
    // A dictation's audio is being turned into text (after the key's release).
    bool isProcessing = false;
    bool isMeetingRecording = false;
    bool isMeetingPaused = false;
    std::int64_t meetingElapsedSeconds = 0;  // recorded time, pauses left out
    TranscriptionBackend backend{};  // the first value: Gemini, the default
    bool continuousDictationEnabled = false;
    bool wakeWordEnabled = false;
    bool wakeWordListening = false;
    std::string wakeWord;
    // The hotkey and insertion reach X11 applications only (a Wayland session).
    std::string keySourceSuffix;  // how the hotkey is read, where it matters (Wayland): " — X11 apps only"
};

struct MenuBarTexts {
    std::string statusText;  // "Ready — hold Left Control to dictate" — also the tooltip
    std::string statusLine;  // "Status: " + statusText
    std::string pauseTitle;
    bool stopEnabled = false;
    std::string backendTitle;
    std::string continuousTitle;
    bool continuousChecked = false;
    std::string wakeWordTitle;
    bool wakeWordChecked = false;
    // "waveform" (ready), "mic.fill" (dictating), "record.circle" (meeting),
    // "hourglass" (processing), "pause.fill", "exclamationmark.triangle.fill" (no key listener).
    std::string symbolName;
};

// What the user does to dictate: "hold Left Control", "press Super+Shift+Space".
std::string dictateAction(const HotkeyConfig& hotkey);
// A meeting's recorded time as "4:05" or "1:02:03".
std::string elapsedText(std::int64_t seconds);

MenuBarTexts describeMenuBar(const MenuBarSnapshot& state);

// "Mode: " + name + " " + emoji of the active mode; "Mode: Standard 🎙️" when no mode has that id.
std::string modeMenuTitle(const std::vector<DictationMode>& modes, const std::string& activeModeID);
// A mode item's title: emoji + " " + name.
std::string modeItemTitle(const DictationMode& mode);
// A utility item's title: emoji + two blanks + name.
std::string utilityItemTitle(const CustomUtility& utility);

}  // namespace talvex
