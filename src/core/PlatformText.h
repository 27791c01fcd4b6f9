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
