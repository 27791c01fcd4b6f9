/*
 * Turns a configured hotkey into display text, and into the modifier flag mask that the listener
 * compares events against. Each function is a plain switch or loop, so its result depends only on
 * its arguments.
 */
#include "input/HotkeyFormat.h"

namespace talvex {

std::string modifierDisplayName(HotkeyModifier modifier) {
    switch (modifier) {
        case HotkeyModifier::command: return "Super";
        case HotkeyModifier::control: return "Ctrl";
        case HotkeyModifier::option: return "Alt";
        case HotkeyModifier::shift: return "Shift";
    }
    // Reached only for a value that matches no enumerator; such a modifier then shows as an empty
    // name.
    return "";
}

KeyFlags modifierFlag(HotkeyModifier modifier) {
    switch (modifier) {
        case HotkeyModifier::command: return keyFlags::command;
        case HotkeyModifier::control: return keyFlags::control;
        case HotkeyModifier::option: return keyFlags::option;
        case HotkeyModifier::shift: return keyFlags::shift;
    }
    // The same fallback: a modifier with no listed value adds no flag to a mask.
    return 0;
}

KeyFlags requiredFlagsFor(const std::vector<HotkeyModifier>& modifiers) {
    KeyFlags flags = 0;
    // Example: {control, shift} gives control|shift. An empty list gives 0, which the listener
    // reads as "no significant modifier may be held".
    for (HotkeyModifier m : modifiers) flags |= modifierFlag(m);
    return flags;
}

std::string keyName(std::int64_t keyCode) {
    switch (keyCode) {
        case keyCodes::returnKey: return "Return";
        case keyCodes::space: return "Space";
        case keyCodes::deleteKey: return "Delete";
        case keyCodes::escape: return "Esc";
        case keyCodes::leftControl: return "Left Control";
        case keyCodes::rightOption: return "Right Alt";
        // Codes without a name still get readable text, e.g. a code of 7 shows as "KeyCode(7)".
        default: return "KeyCode(" + std::to_string(keyCode) + ")";
    }
}

std::string formatHotkey(std::int64_t keyCode, const std::vector<HotkeyModifier>& modifiers) {
    // The two tap-hold keys alone are worked by hold or double press, so their text says so. This
    // test mirrors isModifierTapHoldHotkey below, and the two must change together.
    if (modifiers.empty()) {
        if (keyCode == keyCodes::rightOption || keyCode == keyCodes::leftControl)
            return "Double-press " + keyName(keyCode);
        return keyName(keyCode);
    }
    std::string text;
    // Modifiers appear in the vector's order, each followed by "+", e.g. {control, shift} with
    // Space gives "Ctrl+Shift+Space".
    for (HotkeyModifier m : modifiers) text += modifierDisplayName(m) + "+";
    return text + keyName(keyCode);
}

bool isModifierTapHoldHotkey(const HotkeyConfig& hotkey) {
    return hotkey.modifiers.empty() &&
           (hotkey.keyCode == keyCodes::rightOption || hotkey.keyCode == keyCodes::leftControl);
}

}  // namespace talvex
