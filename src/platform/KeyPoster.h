#pragma once
// Synthetic key presses into whatever window has the keyboard focus.
// Key codes and flags are the ones the configuration stores (V is 9, C is 8,
// Return is 36; flags are keyFlags), translated to X keysyms by the same table
// the key listener uses.
#include "platform/KeyEvent.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvex::platform::keys {

// The X keysym for a key code, if the table knows it.
std::optional<unsigned long> keysymForKeyCode(std::uint16_t keyCode);

// Main thread. Presses the modifiers named by `flags` (Shift, Control, Alt for
// option, Super for command), then the key, and releases them in reverse
// order, marked as Talvex's own keys. In a Wayland session the keys go through
// the desktop's remote keyboard (so native applications get them), and through
// XTest only when that is refused or missing. Returns false and posts nothing
// when neither can post or the key code is unknown.
bool postShortcut(std::uint16_t keyCode, std::uint64_t flags);

// Main thread. Types `text` (UTF-8) into the focused application as key
// symbols, touching no clipboard: only in a Wayland session, through the
// desktop's remote keyboard. False (and nothing typed) elsewhere, or when the
// desktop offers no remote keyboard or the user refused it.
bool typeText(std::string_view text);

// Main thread. In a Wayland session, opens the desktop's remote keyboard now,
// so that its consent dialog comes at start (once per start, or once ever
// where the portal keeps consent) rather than at the first dictation. Does
// nothing elsewhere. False when there is no remote keyboard; the log says why.
bool prepareTyping();

}  // namespace talvex::platform::keys
