#pragma once
// One keyboard event as the key listeners see it, whatever the window system.
// Key codes and flags are the ones stored in config.json (hotkey.keyCode,
// commandModeKeyCode): the classic desktop virtual key codes, e.g. 59 Left
// Control, 61 Right Option, 49 Space.
#include <cstdint>

namespace talvex {

enum class KeyEventType {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,  // a modifier key went down or up; flags say which are held now
};

using KeyFlags = std::uint64_t;

namespace keyFlags {
inline constexpr KeyFlags capsLock = 0x10000;
inline constexpr KeyFlags shift = 0x20000;
inline constexpr KeyFlags control = 0x40000;
inline constexpr KeyFlags option = 0x80000;
inline constexpr KeyFlags command = 0x100000;
inline constexpr KeyFlags function = 0x800000;
// The modifiers that matter when a combination is compared; Caps Lock and Fn do not.
inline constexpr KeyFlags significant = shift | control | option | command;
}  // namespace keyFlags

namespace keyCodes {
inline constexpr int unknown = -1;  // a key with no code of its own (still counts as a key)
inline constexpr int returnKey = 36;
inline constexpr int space = 49;
inline constexpr int deleteKey = 51;
inline constexpr int escape = 53;
inline constexpr int rightCommand = 54;
inline constexpr int leftCommand = 55;
inline constexpr int leftShift = 56;
inline constexpr int capsLock = 57;
inline constexpr int leftOption = 58;
inline constexpr int leftControl = 59;
inline constexpr int rightShift = 60;
inline constexpr int rightOption = 61;
inline constexpr int rightControl = 62;
inline constexpr int function = 63;
}  // namespace keyCodes

struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    int keyCode = keyCodes::unknown;
    KeyFlags flags = 0;  // modifiers held after this event
    double time = 0;     // seconds on the steady clock (same clock as ListenerScheduler::now)
};

// Modifier keys (54-63) produce flags-changed events, never key-down or key-up.
constexpr bool isModifierKeyCode(int keyCode) {
    return keyCode >= keyCodes::rightCommand && keyCode <= keyCodes::function;
}

// The flag a modifier key raises (keys 54-63); 0 for every other key and for Caps Lock.
constexpr KeyFlags modifierFlagForKeyCode(int keyCode) {
    switch (keyCode) {
        case keyCodes::rightCommand:
        case keyCodes::leftCommand: return keyFlags::command;
        case keyCodes::leftShift:
        case keyCodes::rightShift: return keyFlags::shift;
        case keyCodes::leftOption:
        case keyCodes::rightOption: return keyFlags::option;
        case keyCodes::leftControl:
        case keyCodes::rightControl: return keyFlags::control;
        case keyCodes::function: return keyFlags::function;
        default: return 0;
    }
}

}  // namespace talvex
