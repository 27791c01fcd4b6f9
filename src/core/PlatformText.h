#pragma once
// User-facing words that name a platform component. Kept in one place so that a
// build for another platform can put its own words back.
#include <string_view>

namespace talvex::platformText {

inline constexpr std::string_view keyringName = "the system keyring";
inline constexpr std::string_view keyringErrorPrefix = "Keyring error (";
inline constexpr std::string_view eventTapFailure =
    "Failed to create global keyboard listener. Talvex needs an X11 session with the XInput2 extension.";
inline constexpr std::string_view eventTapBusy =
    "Failed to create global keyboard listener. Another application already uses this key combination.";
inline constexpr std::string_view listenerUnavailableHUD = "Keyboard Listener Unavailable";
inline constexpr std::string_view listenerRetryHint =
    "Check the X11 session and keep the app open. Retrying automatically...";
inline constexpr std::string_view platformRecognizerName = "PocketSphinx";
inline constexpr std::string_view platformSpeechErrorDomain = "PlatformSpeech";
inline constexpr std::string_view recognizerUnavailablePrefix = "Speech recognizer not available for locale ";
inline constexpr std::string_view recognitionTimedOut = "Speech recognition timed out.";

// Settings window.
inline constexpr std::string_view dictationKeyAltSpace = "Alt + Space (hold)";
inline constexpr std::string_view dictationKeyCtrlAltSpace = "Ctrl + Alt + Space (hold)";
inline constexpr std::string_view dictationKeyRightAlt = "Right Alt (hold / double-press)";
inline constexpr std::string_view dictationKeyFn = "Fn key (hold) (not available on Linux)";
inline constexpr std::string_view commandKeyFn = "Fn key (hold) (not available on Linux)";
inline constexpr std::string_view commandKeyRightAlt = "Right Alt (hold)";
inline constexpr std::string_view commandKeyLeftAlt = "Left Alt (hold)";
inline constexpr std::string_view fnKeyUnavailable =
    "The Fn key never reaches Linux programs (the keyboard handles it itself). Choose another key.";
inline constexpr std::string_view captureFromKeyDownTitle = "Listen from the moment the key goes down";
inline constexpr std::string_view captureFromKeyDownTooltip =
    "Opens the microphone when the dictation key is pressed, before the hold is certain, so the first "
    "word is never cut. Desktop microphone indicators then flash briefly on a short press. Bluetooth "
    "microphones are only opened once the hold starts.";
inline constexpr std::string_view meetingSystemSoundTitle = "Record system sound in meetings";
inline constexpr std::string_view meetingSystemSoundTooltip =
    "Records what your computer plays (the other side of a call) beside the microphone. "
    "With loudspeakers instead of headphones the other side is heard twice, as an echo.";
inline constexpr std::string_view meetingSystemSoundNote =
    "Applies from the next meeting: what the default output plays is mixed with the microphone.";
inline constexpr std::string_view settingsKeysStoredIn = "Keys are kept in the system keyring, never in config.json.";
inline constexpr std::string_view whisperBinaryNote =
    "whisper.cpp is built into Talvex: no external program is needed. The binary path is kept for older setups.";
inline constexpr std::string_view onDeviceWhisperDescription =
    "whisper.cpp runs on your computer: multilingual (99 languages), private, no key needed. "
    "The model is downloaded once.";
inline constexpr std::string_view onDeviceWhisperNotDownloaded = "Not downloaded yet (~550 MB, one-time)";
inline constexpr std::string_view openConfigInFileManager = "Open config.json in File Manager";
inline constexpr std::string_view platformBackendTitle = "PocketSphinx (offline \u2014 private, no key needed)";
inline constexpr std::string_view onDeviceBackendTitle = "whisper.cpp (on-device \u2014 multilingual, 99 languages)";
inline constexpr std::string_view appIDPlaceholder = "desktop-file ID (e.g. slack)";
inline constexpr std::string_view appStylesIntro =
    "Talvex adjusts tone for the active app. Add an application ID (its desktop-file name) and style hint.";
inline constexpr std::string_view workflowOpenAppPlaceholder =
    "spotify  (desktop-file ID \u2014 see /usr/share/applications)";
inline constexpr std::string_view workflowFolderPlaceholder = "~/Downloads  or  /home/you/Desktop";
inline constexpr std::string_view workflowShellPlaceholder =
    "pactl set-sink-mute @DEFAULT_SINK@ 1  or any shell command";
inline constexpr std::string_view modesIntro =
    "Choose a mode from the system tray to shape how Gemini processes your speech. Built-in modes cannot be deleted.";
inline constexpr std::string_view utilitiesIntro =
    "Select text in any app and choose an AI Utility from the system tray. The selected text is sent to Gemini "
    "with your custom instruction. Built-in utilities cannot be deleted.";
// The first-start wizard.
inline constexpr std::string_view onYourComputer = "on your computer";
inline constexpr std::string_view trayName = "system tray";
inline constexpr std::string_view settingsShortcut = "Ctrl+,";
inline constexpr std::string_view commandKeyName = "Right Alt";
inline constexpr std::string_view permissionsBody =
    "Talvex needs a microphone and the desktop's accessibility bus. The keyboard line shows whether the global "
    "hotkey can run.";
inline constexpr std::string_view accessibilityCardDetail = "For reading selections & direct text insertion";
inline constexpr std::string_view keyboardCardTitle = "Keyboard";
inline constexpr std::string_view keyboardCardDetail = "For the global hotkey";

}  // namespace talvex::platformText
