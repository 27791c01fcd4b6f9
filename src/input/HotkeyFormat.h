#pragma once
// Display text for the configured hotkey (menu, start-up lines) and the flag
// each configured modifier stands for. Pure functions; any thread.
#include "config/FlowConfig.h"
#include "platform/KeyEvent.h"

#include <string>
#include <vector>

namespace talvex {

// "Super", "Ctrl", "Alt", "Shift" (the key names of this desktop).
std::string modifierDisplayName(HotkeyModifier modifier);
KeyFlags modifierFlag(HotkeyModifier modifier);
// OR of the modifiers' flags; 0 for none.
KeyFlags requiredFlagsFor(const std::vector<HotkeyModifier>& modifiers);

// "Return", "Space", "Delete", "Esc", "Left Control", "Right Alt", else "KeyCode(N)".
std::string keyName(std::int64_t keyCode);
// "Super+Shift+Space"; "Double-press Left Control" for 59/61 alone; else the key name.
std::string formatHotkey(std::int64_t keyCode, const std::vector<HotkeyModifier>& modifiers);
inline std::string formatHotkey(const HotkeyConfig& hotkey) { return formatHotkey(hotkey.keyCode, hotkey.modifiers); }

// True for Right Option or Left Control without modifiers: the hotkey works by
// tap and hold rather than as a key combination.
bool isModifierTapHoldHotkey(const HotkeyConfig& hotkey);

}  // namespace talvex
