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
// The desktop portal on Wayland: the dictation key (GlobalShortcuts) and synthetic keys (RemoteDesktop).
inline constexpr std::string_view portalShortcutsMissing =
    "The desktop portal offers no global shortcuts here (it needs xdg-desktop-portal with a GlobalShortcuts "
    "backend: KDE Plasma 5.27 or later, GNOME 48 or later).";
inline constexpr std::string_view portalShortcutRefused =
    "The desktop did not allow Talvex's dictation shortcut. Restart Talvex to be asked again, or set "
    "\"keyboardBackend\" in config.json to another source.";
inline constexpr std::string_view portalLoneModifier =
    "The desktop portal binds only key combinations, not a lone modifier key. Choose a combination such as "
    "Alt + Space as the dictation key, or let Talvex read the keyboard devices.";
inline constexpr std::string_view portalPathLimits =
    "Dictation key bound through the desktop portal. The command key and the double press are not available "
    "this way.";
inline constexpr std::string_view portalToggleNotice =
    "The desktop does not report when the dictation key is let go: press it once to start dictating and again "
    "to stop.";
inline constexpr std::string_view portalSessionClosed =
    "The desktop ended Talvex's shortcut session; restart Talvex to bind the dictation key again.";
inline constexpr std::string_view portalConsentEachStart =
    "This desktop's portal cannot remember the permission to type: it will ask again at every start of Talvex.";
inline constexpr std::string_view portalKeysMissing =
    "The desktop portal offers no remote keyboard here, so Talvex cannot type into Wayland applications.";
inline constexpr std::string_view portalKeysRefused =
    "The desktop did not allow Talvex to type; text will be left on the clipboard instead.";
// Where nothing could type into the application on Wayland (HUD and console).
inline constexpr std::string_view copiedPressCtrlV = "Copied \u2014 press Ctrl+V";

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
inline constexpr std::string_view meetingSystemSoundNotAvailable =
    "Meeting recording is not available yet in this build; the setting is stored.";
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
