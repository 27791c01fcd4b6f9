#pragma once
// The one translation table between X keysyms and the key codes the listeners
// and config.json use. Letters and digits go by keysym, so the key that types
// "v" is key 9 whatever the layout. Pure; any thread.
#include "platform/KeyEvent.h"

namespace talvex::x11keys {

// The key code for a keysym, or keyCodes::unknown.
int keyCodeForKeysym(unsigned long keysym);
// The keysym a key code is typed with (the first in the table), or 0 (NoSymbol).
unsigned long keysymForKeyCode(int keyCode);
// True for the codes of modifier keys (54-63): they produce flags-changed events.
bool isModifierKeyCode(int keyCode);

// X core modifier state to KeyEvent flags, given which Mod bits carry Alt and Super.
KeyFlags flagsForModifierState(unsigned int state, unsigned int altMask, unsigned int superMask);
// The reverse, for grabbing a combination; flags outside the four significant ones are dropped.
unsigned int modifierStateForFlags(KeyFlags flags, unsigned int altMask, unsigned int superMask);

}  // namespace talvex::x11keys
