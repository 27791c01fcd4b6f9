/*
 * Holds user-facing wording as inline constexpr string_views for the keyring, the keyboard
 * listener, the desktop portal on Wayland, speech recognition, the settings window and the
 * first-start wizard, so code refers to each message by name and every includer shares one
 * definition. Some entries are fragments for callers to complete: keyringErrorPrefix and
 * recognizerUnavailablePrefix are sentence openings, evdevPermissionDenied carries a {folder}
 * placeholder, and keySourceNotBuilt is a sentence ending. The WaylandKeys enum and its wording
 * table tie each way the hotkey can be read under Wayland to three strings, which
 * waylandKeysWordingFor fetches together.
 */
#pragma once
// User-facing words that name a platform component. Kept in one place so that a
// build for another platform can put its own words back.
#include <string_view>

namespace talvex::platformText {

// A noun phrase that includes its article, ready to sit inside a sentence.
inline constexpr std::string_view keyringName = "the system keyring";
// Ends with an open parenthesis, so whatever text follows it has to supply the closing one.
inline constexpr std::string_view keyringErrorPrefix = "Keyring error (";
// eventTapFailure names X11 with XInput2 as its requirement, eventTapBusy covers a key combination
// already taken, and eventTapFailureWayland below is the Wayland form of the same failure.
inline constexpr std::string_view eventTapFailure =
    "Failed to create global keyboard listener. Talvex needs an X11 session with the XInput2 extension.";
inline constexpr std::string_view eventTapBusy =
    "Failed to create global keyboard listener. Another application already uses this key combination.";
// The desktop portal on Wayland: the dictation key (GlobalShortcuts) and synthetic keys (RemoteDesktop).
inline constexpr std::string_view portalShortcutsMissing =
    "The desktop portal offers no global shortcuts here (it needs xdg-desktop-portal with a GlobalShortcuts "
    "backend: KDE Plasma 5.27 or later, GNOME 48 or later).";
// Names the "keyboardBackend" key of config.json, so renaming that setting means changing this
// text too.
inline constexpr std::string_view portalShortcutRefused =
    "The desktop did not allow Talvex's dictation shortcut. Restart Talvex to be asked again, or set "
    "\"keyboardBackend\" in config.json to another source.";
// The dictation-key form of the portal's limit to combinations; commandKeyUnavailableWithPortal
// states the same limit for the command key.
inline constexpr std::string_view portalLoneModifier =
    "The desktop portal binds only key combinations, not a lone modifier key. Choose a combination such as "
    "Alt + Space as the dictation key, or let Talvex read the keyboard devices.";
inline constexpr std::string_view portalPathLimits =
    "Dictation key bound through the desktop portal. The command key and the double press are not available "
    "this way.";
// Describes the same situation as the WaylandKeys::portalToggle row below: with no release event,
// one press starts dictation and the next press stops it.
inline constexpr std::string_view portalToggleNotice =
    "The desktop does not report when the dictation key is let go: press it once to start dictating and again "
    "to stop.";
inline constexpr std::string_view portalSessionClosed =
    "The desktop ended Talvex's shortcut session; restart Talvex to bind the dictation key again.";
inline constexpr std::string_view portalConsentEachStart =
    "This desktop's portal cannot remember the permission to type: it will ask again at every start of Talvex.";
inline constexpr std::string_view portalKeysMissing =
    "The desktop portal offers no remote keyboard here, so Talvex cannot type into Wayland applications.";
// Pairs with copiedPressCtrlV, the short notice for the clipboard fallback that this message
// announces.
inline constexpr std::string_view portalKeysRefused =
    "The desktop did not allow Talvex to type; text will be left on the clipboard instead.";
// Where nothing could type into the application on Wayland (HUD and console).
inline constexpr std::string_view copiedPressCtrlV = "Copied \u2014 press Ctrl+V";

inline constexpr std::string_view listenerUnavailableHUD = "Keyboard Listener Unavailable";
// The X11 hint; listenerRetryHintWayland is its Wayland counterpart, and both end by announcing
// the automatic retry.
inline constexpr std::string_view listenerRetryHint =
    "Check the X11 session and keep the app open. Retrying automatically...";
inline constexpr std::string_view platformRecognizerName = "PocketSphinx";
inline constexpr std::string_view platformSpeechErrorDomain = "PlatformSpeech";
// Ends in a space so the locale can be appended directly.
inline constexpr std::string_view recognizerUnavailablePrefix = "Speech recognizer not available for locale ";
inline constexpr std::string_view recognitionTimedOut = "Speech recognition timed out.";

// Settings window.
inline constexpr std::string_view dictationKeyAltSpace = "Alt + Space (hold)";
inline constexpr std::string_view dictationKeyCtrlAltSpace = "Ctrl + Alt + Space (hold)";
inline constexpr std::string_view dictationKeyRightAlt = "Right Alt (hold / double-press)";
// The Fn entries stay in the key lists but say they cannot work here. dictationKeyFn and
// commandKeyFn hold the same text but are separate constants, so changing one leaves the other as
// it is.
inline constexpr std::string_view dictationKeyFn = "Fn key (hold) (not available on Linux)";
inline constexpr std::string_view commandKeyFn = "Fn key (hold) (not available on Linux)";
inline constexpr std::string_view commandKeyRightAlt = "Right Alt (hold)";
inline constexpr std::string_view commandKeyLeftAlt = "Left Alt (hold)";
// Explains why Fn is refused when it is chosen; fnDictationKeyUnreadable is the shorter form for
// when Fn is already the dictation key.
inline constexpr std::string_view fnKeyUnavailable =
    "The Fn key never reaches Linux programs (the keyboard handles it itself). Choose another key.";
// Printed and shown on the HUD when the dictation key is Fn, at start-up and when it is chosen.
inline constexpr std::string_view fnDictationKeyUnreadable =
    "Fn cannot be read on Linux \u2014 choose another dictation key in Settings";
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
// A fixed literal, so if the downloaded model changes, this size has to be edited by hand.
inline constexpr std::string_view onDeviceWhisperNotDownloaded = "Not downloaded yet (~550 MB, one-time)";
inline constexpr std::string_view openConfigInFileManager = "Open config.json in File Manager";
inline constexpr std::string_view platformBackendTitle = "PocketSphinx (offline \u2014 private, no key needed)";
inline constexpr std::string_view onDeviceBackendTitle = "whisper.cpp (on-device \u2014 multilingual, 99 languages)";
inline constexpr std::string_view appIDPlaceholder = "desktop-file ID (e.g. slack)";
inline constexpr std::string_view appStylesIntro =
    "Talvex adjusts tone for the active app. Add an application ID (its desktop-file name) and style hint.";
// The three workflow placeholders match the value forms that openApp, openFolder and runShell rows
// take in the built-in catalogue.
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

// ---- Wayland sessions ----------------------------------------------------------------
// How the hotkey is read there, one row per situation: the notice shown once at
// start (console and HUD), the suffix of the tray's status line, and the
// onboarding "Keyboard" card's line.
enum class WaylandKeys {
    evdev,          // keyboard devices read directly (input group)
    portal,         // the desktop portal's global shortcut, press and release
    portalToggle,   // the portal's shortcut on a desktop that never reports the release
    x11Only,        // X11 only: keys reach Talvex while an X11 (XWayland) app has focus
    none,           // nothing can read the keyboard
};

// One row of wording for a WaylandKeys situation. All fields point at string literals, so a row
// returned by reference stays valid for the whole program.
struct WaylandKeysWording {
    WaylandKeys keys;
    std::string_view notice;
    // Starts with a space and an em dash so it can follow the tray status text directly.
    std::string_view statusSuffix;
    std::string_view keyboardCard;
};

// Five rows, one per enumerator. Lookup goes by the keys field, so row order matters only for the
// fallback in waylandKeysWordingFor, which takes index 4 and expects the none row there.
inline constexpr WaylandKeysWording waylandKeysWording[] = {
    {WaylandKeys::evdev,
     "Wayland session: the hotkey is read from the keyboard devices, so it works in every app. Nothing is "
     "held back: a key combination also reaches the app in front.",
     " — keys via input devices",
     "Keyboard devices readable (input group): the hotkey works in every app."},
    {WaylandKeys::portal,
     "Wayland session: the hotkey is a desktop shortcut (portal). Hold it to talk. The command key and the "
     "double press are not available this way.",
     " — keys via desktop shortcut",
     "Desktop shortcut (portal): hold the key combination to talk. No command key or double press."},
    {WaylandKeys::portalToggle,
     "Wayland session: the hotkey is a desktop shortcut (portal), but this desktop does not report its release: "
     "press it once to start dictating and again to stop. The command key and the double press are not "
     "available this way.",
     " — shortcut toggles",
     "Desktop shortcut (portal): press once to start, again to stop. No command key or double press."},
    {WaylandKeys::x11Only,
     "Wayland session: the hotkey reaches Talvex only while an X11 (XWayland) app is in front. For every app, "
     "join the input group or choose a key combination for the desktop's shortcut portal.",
     " — X11 apps only",
     "X11 apps only: the hotkey works while an X11 (XWayland) app is in front."},
    {WaylandKeys::none,
     "Wayland session: Talvex cannot read the keyboard. Join the input group, or use a desktop with the "
     "shortcut portal, or start XWayland.",
     " — no hotkey",
     "No way to read the hotkey in this session — see the console for what to do."},
};

// Linear search over the five rows; being constexpr, it can also run at compile time. For example,
// WaylandKeys::portalToggle returns the third row, whose statusSuffix reads " — shortcut toggles".
constexpr const WaylandKeysWording& waylandKeysWordingFor(WaylandKeys keys) {
    for (const WaylandKeysWording& row : waylandKeysWording)
        if (row.keys == keys) return row;
    // Reached only for a value that matches no row, such as one cast from an integer, since each
    // enumerator has a row; it then falls back to the none wording.
    return waylandKeysWording[4];
}

inline constexpr std::string_view eventTapFailureWayland =
    "Failed to create global keyboard listener. In this Wayland session neither the keyboard devices (input "
    "group), nor the desktop's shortcut portal, nor X11 could be used.";
// Counterpart of listenerRetryHint for Wayland sessions, naming the input group and the portal
// instead of X11.
inline constexpr std::string_view listenerRetryHintWayland =
    "Join the input group (then log in again), or choose a key combination the desktop's shortcut portal can "
    "bind. Retrying automatically...";
inline constexpr std::string_view kdeLegacyX11Hint =
    "On KDE Plasma: in System Settings, search for \"Legacy X11 App Support\" and let X11 apps see at least "
    "the modifier keys; Talvex then sees a lone-modifier hotkey in every app.";
// {folder} is replaced with the device folder.
inline constexpr std::string_view evdevPermissionDenied =
    "Cannot open the keyboards in {folder} (permission denied). Reading them needs membership of the input "
    "group: sudo usermod -aG input $USER, then log out and in again. Be aware that members of that group can "
    "read every key typed on this computer, in every app and every session, passwords included; Talvex itself "
    "only watches for its hotkey and never records or sends keys. Without it, choose a key combination for the "
    "desktop's shortcut portal.";
inline constexpr std::string_view evdevNoKeyboard = "No keyboard was found among the input devices.";
// The same limit as portalLoneModifier, worded for the command key instead of the dictation key.
inline constexpr std::string_view commandKeyUnavailableWithPortal =
    "Command Mode key unavailable: desktop shortcuts (portal) cannot bind a lone modifier key. Join the input "
    "group to use it on Wayland.";
// waylandWithoutXWayland covers DISPLAY being unset or unreachable and lists the key sources that
// remain; waylandClientCosts below covers DISPLAY being unset and lists what the HUD, the tray and
// the X11 features lose.
inline constexpr std::string_view waylandWithoutXWayland =
    "No XWayland found (DISPLAY unset or unreachable): the hotkey is read from the keyboard devices or the "
    "desktop's shortcut portal; X11 keys, windows and clipboard are unavailable.";
// Starts in lowercase and ends with a full stop, so it reads as the end of a sentence that begins
// with the name of a key source.
inline constexpr std::string_view keySourceNotBuilt = "not available in this build or on this desktop.";
inline constexpr std::string_view waylandClientCosts =
    "No XWayland (DISPLAY is not set): Talvex runs as a Wayland client. Its HUD cannot place itself or stay on "
    "top, the tray icon depends on the desktop, and X11 keys, clipboard and window lookup are unavailable.";

}  // namespace talvex::platformText
