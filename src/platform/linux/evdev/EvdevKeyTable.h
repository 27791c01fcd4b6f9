#pragma once
// The one translation table between Linux input key codes (KEY_* of
// <linux/input-event-codes.h>) and the key codes the listeners and config.json
// use. Keys go by physical position: the key left of S is key 0 whatever the
// layout says it types. Pure; any thread.
#include "platform/KeyEvent.h"

namespace talvex::evdevkeys {

// The key code for a Linux key code, or keyCodes::unknown (still a key).
int keyCodeForLinuxKey(unsigned int linuxKey);
// The first Linux key code that maps to a key code, or 0 (KEY_RESERVED).
unsigned int linuxKeyForKeyCode(int keyCode);
// True for Linux codes that are keyboard keys, not mouse, joystick or touch buttons.
bool isKeyboardKey(unsigned int linuxKey);

}  // namespace talvex::evdevkeys
