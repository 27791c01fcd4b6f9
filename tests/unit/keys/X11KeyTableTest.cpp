// The keysym table: every code can be grabbed by the keysym it is reported for.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would trip on

#include "platform/linux/x11/X11KeyTable.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace talvex {
namespace {

// Walks every code below 128 that has a keysym and checks the keysym maps back to it; at least 100
// must be known, Insert maps to 114, and an unknown keysym gives keyCodes::unknown.
TEST(X11KeyTableTest, EveryKnownCodeRoundTripsThroughItsKeysym) {
    int known = 0;
    for (int code = 0; code < 128; ++code) {
        const unsigned long sym = x11keys::keysymForKeyCode(code);
        if (sym == NoSymbol) continue;
        ++known;
        EXPECT_EQ(x11keys::keyCodeForKeysym(sym), code) << "code " << code;
    }
    EXPECT_GE(known, 100);
    EXPECT_EQ(x11keys::keyCodeForKeysym(XK_Insert), 114);
    EXPECT_EQ(x11keys::keyCodeForKeysym(0x12345678), keyCodes::unknown);
}

// Each modifier keysym maps to its code, counts as a modifier and raises its flag; right Alt and
// ISO_Level3_Shift share code 61, and Caps Lock is a modifier code with no flag.
TEST(X11KeyTableTest, ModifierKeysRaiseTheirFlags) {
    struct Case {
        unsigned long keysym;
        int code;
        KeyFlags flag;
    };
    const Case cases[] = {
        {XK_Control_L, 59, keyFlags::control}, {XK_Control_R, 62, keyFlags::control},
        {XK_Alt_L, 58, keyFlags::option},      {XK_Alt_R, 61, keyFlags::option},
        {XK_ISO_Level3_Shift, 61, keyFlags::option}, {XK_Super_L, 55, keyFlags::command},
        {XK_Super_R, 54, keyFlags::command},   {XK_Shift_L, 56, keyFlags::shift},
        {XK_Shift_R, 60, keyFlags::shift},     {XK_Caps_Lock, 57, 0},
    };
    for (const Case& c : cases) {
        const int code = x11keys::keyCodeForKeysym(c.keysym);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(x11keys::isModifierKeyCode(code));
        EXPECT_EQ(modifierFlagForKeyCode(code), c.flag);
    }
    EXPECT_FALSE(x11keys::isModifierKeyCode(x11keys::keyCodeForKeysym(XK_v)));
    EXPECT_FALSE(x11keys::isModifierKeyCode(keyCodes::unknown));
}

TEST(X11KeyTableTest, ModifierStateAndFlagsConvertBothWays) {
    // Alt and Super are passed as Mod1 and Mod4, so the four flags map to Shift, Control, Mod1 and
    // Mod4 and back.
    const unsigned alt = Mod1Mask, super = Mod4Mask;
    const KeyFlags all = keyFlags::shift | keyFlags::control | keyFlags::option | keyFlags::command;
    EXPECT_EQ(x11keys::modifierStateForFlags(all, alt, super), unsigned(ShiftMask | ControlMask | Mod1Mask | Mod4Mask));
    EXPECT_EQ(x11keys::flagsForModifierState(ShiftMask | ControlMask | Mod1Mask | Mod4Mask, alt, super), all);
    // Num Lock (Mod2) is no flag; Caps Lock is outside the significant flags.
    EXPECT_EQ(x11keys::flagsForModifierState(Mod2Mask | LockMask, alt, super), keyFlags::capsLock);
    // Caps Lock and function flags set no state bits.
    EXPECT_EQ(x11keys::modifierStateForFlags(keyFlags::capsLock | keyFlags::function, alt, super), 0u);
}

}  // namespace
}  // namespace talvex
