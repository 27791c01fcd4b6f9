// What the tray menu says for each service state.
#include "ui/MenuBarModel.h"

#include "core/PlatformText.h"
#include "platform/KeyEvent.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Baseline state that every case starts from: the service is enabled, the key listener is present,
// the hotkey is Left Control with no modifiers, and the wake word is "record".
MenuBarSnapshot listening() {
    MenuBarSnapshot s;
    s.isListenerEnabled = true;
    s.hasHotkeyListener = true;
    s.hotkey = HotkeyConfig{keyCodes::leftControl, {}};
    s.wakeWord = "record";
    return s;
}

TEST(MenuBarModel, StatusLineTooltipAndSymbolFollowTheState) {
    // Each case lists the state and the status text, icon name, pause item title and Stop item
    // enablement expected from describeMenuBar.
    struct Case {
        const char* name;
        MenuBarSnapshot state;
        const char* statusText;
        const char* symbol;
        const char* pauseTitle;
        bool stopEnabled;
    };
    MenuBarSnapshot recording = listening();
    recording.isRecording = true;
    recording.recordingAppName = "Notes";
    MenuBarSnapshot noListener = listening();
    noListener.hasHotkeyListener = false;
    MenuBarSnapshot paused = listening();
    paused.isListenerEnabled = false;
    // The pause title follows isListenerEnabled alone, while the status text shows an active
    // recording instead of "Paused".
    MenuBarSnapshot pausedRecording = paused;  // a recording outranks the pause in the line
    pausedRecording.isRecording = true;
    pausedRecording.recordingAppName = "xterm";
    MenuBarSnapshot wayland = listening();
    // The suffix is taken from the same platform wording table the app uses, and it is appended to
    // the ready line after " — ".
    wayland.keySourceSuffix = std::string(platformText::waylandKeysWordingFor(platformText::WaylandKeys::x11Only).statusSuffix);
    MenuBarSnapshot processing = listening();
    processing.isProcessing = true;
    MenuBarSnapshot meeting = listening();
    meeting.isMeetingRecording = true;
    // 754 s is 12 min 34 s, which is why every meeting line ends in 12:34.
    meeting.meetingElapsedSeconds = 754;
    MenuBarSnapshot meetingPaused = meeting;
    meetingPaused.isMeetingPaused = true;
    // When dictation runs during a meeting, the dictation part comes first and the meeting part
    // follows after " · ", while the icon shows the microphone.
    MenuBarSnapshot dictationInMeeting = meeting;  // the meeting stays in the line
    dictationInMeeting.isRecording = true;
    dictationInMeeting.recordingAppName = "Notes";
    MenuBarSnapshot meetingWhileProcessing = meeting;  // the meeting outranks the processing
    meetingWhileProcessing.isProcessing = true;
    // Going by these cases: a dictation recording outranks the pause and the missing listener, a
    // meeting outranks processing, and Stop is enabled only while isRecording is set.
    const Case cases[] = {
        {"ready", listening(), "Ready \u2014 hold Left Control to dictate", "waveform", "Pause Dictation Service", false},
        {"recording", recording, "Recording (Notes)", "mic.fill", "Pause Dictation Service", true},
        {"no listener", noListener, "Waiting for Permissions", "exclamationmark.triangle.fill",
         "Pause Dictation Service", false},
        {"paused", paused, "Paused", "pause.fill", "Resume Dictation Service", false},
        {"paused while recording", pausedRecording, "Recording (xterm)", "mic.fill", "Resume Dictation Service", true},
        {"wayland", wayland, "Ready \u2014 hold Left Control to dictate \u2014 X11 apps only", "waveform",
         "Pause Dictation Service", false},
        {"processing", processing, "Transcribing\u2026", "hourglass", "Pause Dictation Service", false},
        {"meeting", meeting, "Recording meeting \u2014 12:34", "record.circle", "Pause Dictation Service", false},
        {"meeting paused", meetingPaused, "Meeting recording paused \u2014 12:34", "pause.fill",
         "Pause Dictation Service", false},
        {"dictation in a meeting", dictationInMeeting, "Recording (Notes) \u00B7 Recording meeting \u2014 12:34",
         "mic.fill", "Pause Dictation Service", true},
        {"meeting while processing", meetingWhileProcessing, "Recording meeting \u2014 12:34", "record.circle",
         "Pause Dictation Service", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MenuBarTexts t = describeMenuBar(c.state);
        EXPECT_EQ(t.statusText, c.statusText);
        // The menu's status line is always the status text with "Status: " in front of it.
        EXPECT_EQ(t.statusLine, std::string("Status: ") + c.statusText);
        EXPECT_EQ(t.symbolName, c.symbol);
        EXPECT_EQ(t.pauseTitle, c.pauseTitle);
        EXPECT_EQ(t.stopEnabled, c.stopEnabled);
    }
}

// On or Off appears in the title and in the separate checked flag; the wake word is quoted inside
// the title.
TEST(MenuBarModel, TogglesReadTheirStateInTitleAndCheckMark) {
    MenuBarSnapshot s = listening();
    MenuBarTexts t = describeMenuBar(s);
    EXPECT_EQ(t.continuousTitle, "Continuous Dictation: Off");
    EXPECT_FALSE(t.continuousChecked);
    EXPECT_EQ(t.wakeWordTitle, "Wake Word (say 'record'): Off");
    EXPECT_FALSE(t.wakeWordChecked);

    s.continuousDictationEnabled = true;
    s.wakeWordEnabled = true;
    s.wakeWord = "hey talvex";
    t = describeMenuBar(s);
    EXPECT_EQ(t.continuousTitle, "Continuous Dictation: On") << "the check box shows it; no second mark";
    EXPECT_TRUE(t.continuousChecked);
    EXPECT_EQ(t.wakeWordTitle, "Wake Word (say 'hey talvex'): On");
    EXPECT_TRUE(t.wakeWordChecked);

    // Once enabled and listening, the wake word title reads "Listening" in place of "On".
    s.wakeWordListening = true;
    EXPECT_EQ(describeMenuBar(s).wakeWordTitle, "Wake Word (say 'hey talvex'): Listening");
}

// A bare key reads "hold <key>"; any modifier turns it into "press <modifiers>+<key>". Option is
// named Alt here, both as a key and as a modifier.
TEST(MenuBarModel, TheReadyLineSaysWhatToDoWithTheConfiguredKey) {
    const struct {
        HotkeyConfig hotkey;
        const char* action;
    } cases[] = {
        {{keyCodes::leftControl, {}}, "hold Left Control"},
        {{keyCodes::rightOption, {}}, "hold Right Alt"},
        {{keyCodes::space, {HotkeyModifier::option}}, "press Alt+Space"},
        {{keyCodes::leftControl, {HotkeyModifier::shift}}, "press Shift+Left Control"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dictateAction(c.hotkey), c.action);
        MenuBarSnapshot s = listening();
        s.hotkey = c.hotkey;
        // The ready line is "Ready — " plus dictateAction plus " to dictate", so the two must
        // always agree.
        EXPECT_EQ(describeMenuBar(s).statusText, std::string("Ready \u2014 ") + c.action + " to dictate");
    }
}

TEST(MenuBarModel, MeetingTimeReadsAsAClock) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0:00"}, {59, "0:59"}, {60, "1:00"}, {754, "12:34"}, {3599, "59:59"}, {3600, "1:00:00"}, {37230, "10:20:30"},
        {-5, "0:00"},
    };
    // Same clock rules as the meeting window: 37230 s is 10 h 20 m 30 s, and negative time is
    // clamped to 0:00.
    for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsedText(seconds), text) << seconds;
}

TEST(MenuBarModel, BackendsInMenuOrderWithTheirNames) {
    const auto& list = menuBackends();
    ASSERT_EQ(list.size(), 6u);
    // Display names and raw values are paired by index with the menu order, so reordering
    // menuBackends breaks this mapping.
    const char* names[] = {"Gemini", "OpenAI Whisper", "PocketSphinx", "Parakeet", "Parakeet+Gemini", "whisper.cpp"};
    const char* raw[] = {"gemini", "openai_whisper", "apple_builtin", "parakeet", "parakeet_gemini", "on_device_whisper"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].displayName, names[i]);
        EXPECT_EQ(rawValue(list[i].backend), raw[i]);
    }
    MenuBarSnapshot s = listening();
    s.backend = TranscriptionBackend::parakeetGemini;
    // The backend title is "Backend: " followed by the display name of the selected backend.
    EXPECT_EQ(describeMenuBar(s).backendTitle, "Backend: Parakeet+Gemini");
}

TEST(MenuBarModel, ModeTitleNamesTheActiveModeOrFallsBackToStandard) {
    const auto& modes = DictationMode::builtIn();
    ASSERT_GE(modes.size(), 2u);
    const DictationMode& email = *std::find_if(modes.begin(), modes.end(),
                                               [](const DictationMode& m) { return m.id == DictationMode::emailID; });
    // The mode title puts the name before the emoji; an unknown id, or an empty mode list, falls
    // back to the standard title.
    EXPECT_EQ(modeMenuTitle(modes, DictationMode::emailID), "Mode: " + email.name + " " + email.emoji);
    EXPECT_EQ(modeMenuTitle(modes, "11111111-2222-3333-4444-555555555555"), "Mode: Standard \U0001F399\uFE0F");
    EXPECT_EQ(modeMenuTitle({}, DictationMode::standardID), "Mode: Standard \U0001F399\uFE0F");
    // Item titles put the emoji first: one space for modes, two spaces for utilities.
    EXPECT_EQ(modeItemTitle(email), email.emoji + " " + email.name);
    CustomUtility u{"id", "Summarize", "\U0001F4DD", "p", false};
    EXPECT_EQ(utilityItemTitle(u), "\U0001F4DD  Summarize");
}

}  // namespace
}  // namespace talvex
