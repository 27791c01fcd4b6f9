#pragma once
// Which key source reads the hotkey. On X11 it is the X11 source. On Wayland,
// where X11 sees keys only while an X11 window has focus:
//  1. the kernel's event devices when they can be read and the hotkey is a lone
//     modifier (tap-hold, double press, command key: the full behaviour);
//  2. the desktop portal's global shortcuts (combinations only);
//  3. X11, which then reaches X11 (XWayland) applications only.
// The configuration key keyboardBackend forces one of them. The chosen source is
// a KeySource that, when started, starts the first candidate that works and
// tells its owner which one it was.
// Threads: main thread.
#include "config/FlowConfig.h"
#include "platform/KeySource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

enum class KeyboardBackend { automatic, x11, portal, evdev };
enum class KeySourceKind { x11, portal, evdev };

// "auto", "x11", "portal", "evdev"; nothing for any other text.
std::optional<KeyboardBackend> parseKeyboardBackend(std::string_view text);
std::string_view keySourceName(KeySourceKind kind);

struct KeySourceFacts {
    bool wayland = false;
    bool x11Display = true;      // DISPLAY is set (on Wayland: XWayland runs)
    bool evdevReadable = false;  // a keyboard under /dev/input can be opened
    bool loneModifierHotkey = false;
};

// The sources to try, best first. Empty when none can work.
std::vector<KeySourceKind> keySourceCandidates(KeyboardBackend backend, const KeySourceFacts& facts);

// How each kind of source is made, and the facts read from the running session.
// Defaults: the real sources and session.
struct KeySourceMakers {
    KeySourceFactory x11;
    // The portal source binds the hotkey's combination; `notice` gets what it
    // tells the user later (main thread).
    std::function<std::unique_ptr<KeySource>(const HotkeyConfig&, std::function<void(const std::string&)> notice)>
        portal;
    KeySourceFactory evdev;
    std::function<bool(std::string* problem)> evdevReadable;
    std::function<bool()> wayland;
    std::function<bool()> x11Display;
    static KeySourceMakers system();
};

struct KeySourceChoice {
    bool started = false;
    bool wayland = false;
    KeySourceKind kind = KeySourceKind::x11;  // when started
    bool portalToggles = false;               // the portal's desktop never reports the release
    std::vector<std::string> notes;           // why candidates were passed over, one line each
};

// A KeySource that, at start(), tries the candidates for this hotkey and
// configured backend in order. onChosen runs after every start attempt, with
// the outcome. When none starts, start() throws: on X11 the X11 source's error,
// on Wayland an error saying that no way of reading the keyboard works.
std::unique_ptr<KeySource> makeChosenKeySource(const HotkeyConfig& hotkey, const std::string& keyboardBackend,
                                               std::function<void(const KeySourceChoice&)> onChosen,
                                               KeySourceMakers makers = KeySourceMakers::system());

}  // namespace talvex
