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

}  // namespace talvex::platformText
