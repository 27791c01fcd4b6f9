#pragma once
// Synthetic key presses into whatever window has the keyboard focus.
// Key codes and flags are the ones the configuration stores (V is 9, C is 8,
// Return is 36; flags are keyFlags), translated to X keysyms by the same table
// the key listener uses.
#include "platform/KeyEvent.h"

#include <cstdint>
#include <optional>

namespace talvex::platform::keys {

// The X keysym for a key code, if the table knows it.
std::optional<unsigned long> keysymForKeyCode(std::uint16_t keyCode);

// Main thread. Presses the modifiers named by `flags` (Shift, Control, Alt for
// option, Super for command), then the key, and releases them in reverse
// order, marked as Talvex's own keys. Returns false and posts nothing when
// there is no X server with XTest or the key code is unknown.
bool postShortcut(std::uint16_t keyCode, std::uint64_t flags);

}  // namespace talvex::platform::keys
