#include "ui/MenuBarModel.h"

#include "backends/engines/EngineRegistry.h"

namespace talvex {

std::vector<BackendChoice> menuBackends() {
    std::vector<BackendChoice> list;
    for (const auto& engine : EngineRegistry::shared().engines())
        list.push_back({engine->value(), std::string(engine->name())});
    return list;
}

std::string backendDisplayName(TranscriptionBackend backend) {
    return std::string(engineFor(backend)->name());
}

MenuBarTexts describeMenuBar(const MenuBarSnapshot& s) {
    MenuBarTexts t;
    if (s.isRecording)
        t.statusText = "Recording (" + s.recordingAppName + ")";
    else if (s.isListenerEnabled && s.hasHotkeyListener)
        t.statusText = "Listening (" + s.hotkeyText + ")";
    else if (s.isListenerEnabled)
        t.statusText = "Waiting for Permissions";
    else
        t.statusText = "Paused";
    t.statusText += s.keySourceSuffix;
    t.statusLine = "Status: " + t.statusText;
    t.pauseTitle = s.isListenerEnabled ? "Pause Dictation Service" : "Resume Dictation Service";
    t.stopEnabled = s.isRecording;
    t.backendTitle = "Backend: " + backendDisplayName(s.backend);
    t.continuousTitle = s.continuousDictationEnabled ? "Continuous Dictation: On \u2713" : "Continuous Dictation: Off";
    t.continuousChecked = s.continuousDictationEnabled;
    std::string wakeState = "Off";
    if (s.wakeWordEnabled) wakeState = s.wakeWordListening ? "Listening \u2713" : "On";
    t.wakeWordTitle = "Wake Word (say '" + s.wakeWord + "'): " + wakeState;
    t.wakeWordChecked = s.wakeWordEnabled;
    if (s.isRecording)
        t.symbolName = "mic.fill";
    else if (s.isListenerEnabled)
        t.symbolName = s.hasHotkeyListener ? "waveform" : "exclamationmark.triangle.fill";
    else
        t.symbolName = "pause.fill";
    return t;
}

std::string modeMenuTitle(const std::vector<DictationMode>& modes, const std::string& activeModeID) {
    for (const auto& mode : modes)
        if (mode.id == activeModeID) return "Mode: " + mode.name + " " + mode.emoji;
    return "Mode: Standard \U0001F399\uFE0F";
}

std::string modeItemTitle(const DictationMode& mode) { return mode.emoji + " " + mode.name; }

std::string utilityItemTitle(const CustomUtility& utility) { return utility.emoji + "  " + utility.name; }

}  // namespace talvex
