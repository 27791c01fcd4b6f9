/*
 * Checks how a hotkey is named and how its modifiers become flags. formatHotkey joins modifiers in
 * their stored order with the key's name, labels a bare modifier key as a double press, and falls
 * back to KeyCode(n) for unknown or negative codes. requiredFlagsFor combines modifier flags, and
 * isModifierTapHoldHotkey holds only for a modifier key with no modifiers.
 */
#include "input/HotkeyFormat.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(HotkeyFormatTest, FormatsHotkeys) {
    using M = HotkeyModifier;
    struct Case {
        std::int64_t keyCode;
        std::vector<HotkeyModifier> modifiers;
        const char* text;
    };
    // Order is kept as stored rather than sorted, and modifiers name Super, Alt and Ctrl as on
    // Linux.
    const Case cases[] = {
        {49, {M::command, M::shift}, "Super+Shift+Space"},
        {49, {M::shift, M::command}, "Shift+Super+Space"},  // stored order
        {36, {M::option}, "Alt+Return"},
        {53, {M::control}, "Ctrl+Esc"},
        {51, {M::command}, "Super+Delete"},
        {61, {}, "Double-press Right Alt"},
        {59, {}, "Double-press Left Control"},
        {61, {M::shift}, "Shift+Right Alt"},
        {100, {}, "KeyCode(100)"},
        {49, {}, "Space"},
        {-3, {}, "KeyCode(-3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatHotkey(c.keyCode, c.modifiers), c.text);
}

TEST(HotkeyFormatTest, RequiredFlagsAndTapHoldMode) {
    // The expected values are the exact combined masks, so any change to a modifier's flag value
    // fails here.
    EXPECT_EQ(requiredFlagsFor({}), 0u);
    EXPECT_EQ(requiredFlagsFor({HotkeyModifier::command, HotkeyModifier::shift}), 0x120000u);
    EXPECT_EQ(requiredFlagsFor({HotkeyModifier::control, HotkeyModifier::option}), 0xC0000u);
    EXPECT_TRUE(isModifierTapHoldHotkey({61, {}}));
    EXPECT_TRUE(isModifierTapHoldHotkey({59, {}}));
    EXPECT_FALSE(isModifierTapHoldHotkey({61, {HotkeyModifier::shift}}));
    // Code 62 is not among the modifier keys, so even with no modifiers it is not a tap-hold
    // hotkey.
    EXPECT_FALSE(isModifierTapHoldHotkey({62, {}}));
}

}  // namespace
}  // namespace talvex
