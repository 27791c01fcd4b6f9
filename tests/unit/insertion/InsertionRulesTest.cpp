/*
 * Pins down the stateless rules that text insertion and its setup depend on. It checks which
 * application identifiers count as browsers and which paste keystroke a window gets from its
 * identifier, instance and class. It also covers the floor on the restore wait, how characters are
 * counted, and how key codes map to keysyms. The rest covers which accessible fields count as
 * sensitive and when permission messages are produced. Every check calls a static function on
 * literal input, so the tests share no state and need no call order.
 */
#include "input/AccessibilityInspector.h"
#include "input/PasteInjector.h"
#include "input/PermissionGate.h"
#include "platform/KeyPoster.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// The set mixes bundle identifiers with Linux desktop or executable names, so one membership test
// covers both platforms; count returns 0 or 1, which EXPECT_TRUE reads as a boolean.
TEST(InsertionRules, BrowsersKeepTheirIdentifiersAndGainLinuxOnes) {
    const auto& ids = PasteInjector::browserBundleIDs();
    for (const char* id : {"com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.google.Chrome",
                           "com.google.Chrome.beta", "com.google.Chrome.canary", "org.mozilla.firefox",
                           "com.brave.Browser", "com.microsoft.edgemac", "com.operasoftware.Opera",
                           "com.vivaldi.Vivaldi", "com.arc.app", "firefox", "firefox-esr", "google-chrome",
                           "chromium", "brave-browser", "microsoft-edge", "vivaldi-stable", "opera"})
        EXPECT_TRUE(ids.count(id)) << id;
    EXPECT_FALSE(ids.count("org.gnome.gedit"));
    // Membership is an exact string match: "firefox" is in the set but "Firefox" is not, so any
    // case folding must happen before the lookup.
    EXPECT_FALSE(ids.count("Firefox")) << "identifiers are compared exactly, as resolved";
}

// Each case gives an application identifier, a window instance and a window class; a terminal name
// in any one of the three is enough.
TEST(InsertionRules, PasteKeysFollowTheApplicationIdentifierOrWindowClass) {
    using Keys = PasteInjector::PasteKeys;
    struct Case {
        const char* identifier;
        const char* instance;
        const char* cls;
        Keys keys;
    };
    // For example, "some-launcher-id" with instance "foot" is a terminal through its instance
    // alone, and with class "UXTerm" it gets Shift+Insert through its class alone.
    const Case cases[] = {
        {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal", Keys::controlShiftV},
        {"org.gnome.Console", "kgx", "kgx", Keys::controlShiftV},
        {"org.kde.konsole", "konsole", "konsole", Keys::controlShiftV},
        {"alacritty", "Alacritty", "Alacritty", Keys::controlShiftV},
        {"kitty", "kitty", "kitty", Keys::controlShiftV},
        {"some-launcher-id", "foot", "foot", Keys::controlShiftV},
        {"org.wezfurlong.wezterm", "", "", Keys::controlShiftV},
        {"com.gexperts.Tilix", "", "", Keys::controlShiftV},
        {"terminator", "", "", Keys::controlShiftV},
        {"xfce4-terminal", "", "", Keys::controlShiftV},
        {"st-256color", "st-256color", "st-256color", Keys::controlShiftV},
        {"qterminal", "", "", Keys::controlShiftV},
        {"lxterminal", "lxterminal", "Lxterminal", Keys::controlShiftV},
        {"mate-terminal", "", "", Keys::controlShiftV},
        // xterm and urxvt paste only the primary selection, with Shift+Insert.
        {"debian-xterm", "xterm", "XTerm", Keys::shiftInsert},
        {"debian-uxterm", "xterm", "UXTerm", Keys::shiftInsert},
        {"xterm", "", "", Keys::shiftInsert},
        {"some-launcher-id", "", "UXTerm", Keys::shiftInsert},
        {"rxvt-unicode", "urxvt", "URxvt", Keys::shiftInsert},
        {"", "urxvt", "URxvt", Keys::shiftInsert},
        {"org.gnome.TextEditor", "gnome-text-editor", "Gnome-text-editor", Keys::controlV},
        {"firefox", "Navigator", "firefox", Keys::controlV},
        {"", "", "", Keys::controlV},
        {"stterm-like-editor", "", "", Keys::controlV},
        {"xterminal-notes", "", "", Keys::controlV},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasteInjector::pasteKeysFor(c.identifier, c.instance, c.cls), c.keys)
            << c.identifier << " / " << c.instance << " / " << c.cls;
        // Ties the two functions together: a window is a terminal exactly when its paste keys are
        // something other than Control+V, so the two rules cannot drift apart.
        EXPECT_EQ(PasteInjector::isTerminalEmulator(c.identifier, c.instance, c.cls), c.keys != Keys::controlV)
            << c.identifier << " / " << c.instance << " / " << c.cls;
    }
}

// The result is the requested wait raised to a floor of 150 ms: 0, 100 and -5 all give 150, while
// 400 passes through unchanged.
TEST(InsertionRules, RestoreWaitsAtLeast150Milliseconds) {
    EXPECT_EQ(PasteInjector::restoreWaitMs(0), 150);
    EXPECT_EQ(PasteInjector::restoreWaitMs(100), 150);
    EXPECT_EQ(PasteInjector::restoreWaitMs(150), 150);
    EXPECT_EQ(PasteInjector::restoreWaitMs(400), 400);
    EXPECT_EQ(PasteInjector::restoreWaitMs(-5), 150);
}

// Counts grapheme clusters rather than bytes or code points. "café" is 4 precomposed characters in
// 5 bytes, and the decomposed form has 5 code points but still 4 clusters. The thumbs-up with a
// skin tone is two code points in one cluster.
TEST(InsertionRules, CharacterCountIsUserPerceived) {
    EXPECT_EQ(PasteInjector::characterCount(""), 0u);
    EXPECT_EQ(PasteInjector::characterCount("Hello"), 5u);
    EXPECT_EQ(PasteInjector::characterCount("café"), 4u);
    EXPECT_EQ(PasteInjector::characterCount("cafe\xCC\x81"), 4u);  // e + combining acute
    EXPECT_EQ(PasteInjector::characterCount("नमस्ते"), 3u);          // three clusters
    EXPECT_EQ(PasteInjector::characterCount("👍🏽"), 1u);             // emoji with skin tone
}

// The key codes are the config's position codes (9 is V, 49 Space, 59 Left Control, 61 Right Alt).
// Positions with no US key, and codes past the table, give an empty optional rather than a keysym.
TEST(InsertionRules, KeyCodesMapToUsKeysyms) {
    using platform::keys::keysymForKeyCode;
    EXPECT_EQ(keysymForKeyCode(9), 0x76ul /* v */);
    EXPECT_EQ(keysymForKeyCode(8), 0x63ul /* c */);
    EXPECT_EQ(keysymForKeyCode(36), 0xff0dul /* Return */);
    EXPECT_EQ(keysymForKeyCode(49), 0x20ul /* space */);
    EXPECT_EQ(keysymForKeyCode(51), 0xff08ul /* BackSpace */);
    EXPECT_EQ(keysymForKeyCode(53), 0xff1bul /* Escape */);
    EXPECT_EQ(keysymForKeyCode(0), 0x61ul /* a */);
    EXPECT_EQ(keysymForKeyCode(59), 0xffe3ul /* Control_L */);
    EXPECT_EQ(keysymForKeyCode(61), 0xfe03ul /* ISO_Level3_Shift */);
    EXPECT_EQ(keysymForKeyCode(126), 0xff52ul /* Up */);
    EXPECT_EQ(keysymForKeyCode(114), 0xff63ul /* Insert */);
    EXPECT_FALSE(keysymForKeyCode(10).has_value());  // no key at that position on US keyboards
    EXPECT_FALSE(keysymForKeyCode(500).has_value());
}

// A FieldTraits holds a flag, a role name, a role description and attribute pairs. A field is
// sensitive when the flag is set, or when "secure" or "password" appears in the role name or
// description in any case. It is also sensitive when the text-input-type attribute is "password"
// or a "secure" attribute is present at all.
TEST(SensitiveFields, JudgedFromRoleAttributesAndRoleNames) {
    using platform::accessibility::FieldTraits;
    struct Case {
        const char* what;
        FieldTraits traits;
        bool sensitive;
    };
    const Case cases[] = {
        {"password role", {true, "password text", "password text", {}}, true},
        {"plain entry", {false, "entry", "entry", {}}, false},
        {"text role", {false, "text", "Text", {{"toolkit", "Qt"}}}, false},
        {"secure in role name", {false, "secure text field", "field", {}}, true},
        {"Password role description, any case", {false, "entry", "PassWord Box", {}}, true},
        {"secure role description", {false, "entry", "Secure entry", {}}, true},
        {"web password input", {false, "entry", "entry", {{"text-input-type", "password"}}}, true},
        {"secure attribute of any value", {false, "entry", "entry", {{"secure", "false"}}}, true},
        {"placeholder mentioning a password", {false, "entry", "entry", {{"placeholder-text", "Forgot password?"}}}, false},
        {"email input", {false, "entry", "entry", {{"text-input-type", "email"}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AccessibilityInspector::looksSensitive(c.traits), c.sensitive) << c.what;
}

// Each message function returns an optional string that is empty when nothing needs doing and
// otherwise tells the user what to do.
TEST(PermissionMessages, SayWhatToDoOnlyWhenSomethingIsMissing) {
    using A = PermissionGate::AccessibilityFinding;
    EXPECT_FALSE(PermissionGate::accessibilityMessage(A::alreadyOn));
    // ASSERT rather than EXPECT, so that the next line never dereferences an empty optional.
    ASSERT_TRUE(PermissionGate::accessibilityMessage(A::turnedOn));
    EXPECT_NE(PermissionGate::accessibilityMessage(A::turnedOn)->find("restart"), std::string::npos);
    EXPECT_TRUE(PermissionGate::accessibilityMessage(A::cannotTurnOn));
    EXPECT_NE(PermissionGate::accessibilityMessage(A::unreachable)->find("at-spi2-core"), std::string::npos);

    using K = PermissionGate::KeyboardFinding;
    EXPECT_FALSE(PermissionGate::keyboardMessage(K::available));
    EXPECT_NE(PermissionGate::keyboardMessage(K::noDisplay)->find("X11 session"), std::string::npos);
    EXPECT_NE(PermissionGate::keyboardMessage(K::noXInput2)->find("XInput2"), std::string::npos);
    // On Wayland a missing X server is XWayland, not a reason to change sessions.
    EXPECT_FALSE(PermissionGate::keyboardMessage(K::available, true));
    const std::string wayland = PermissionGate::keyboardMessage(K::noDisplay, true).value_or("");
    EXPECT_NE(wayland.find("XWayland"), std::string::npos) << wayland;
    EXPECT_EQ(wayland.find("X11 session"), std::string::npos) << wayland;

    // Read from these cases: a false first argument asks about the sound server, and true with a
    // count of 0 asks about the microphone; true with 1 needs no message.
    EXPECT_FALSE(PermissionGate::microphoneMessage(true, 1));
    EXPECT_NE(PermissionGate::microphoneMessage(false, 0)->find("sound server"), std::string::npos);
    EXPECT_NE(PermissionGate::microphoneMessage(true, 0)->find("microphone"), std::string::npos);
}

}  // namespace
}  // namespace talvex
