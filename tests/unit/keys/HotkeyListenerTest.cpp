// The hotkey listener's two state machines, driven by timed synthetic key events.
#include "input/HotkeyListener.h"

#include "KeyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::FakeKeyboard;
using testing::FakeKeySource;
using testing::ManualScheduler;
namespace f = keyFlags;

// The fixture builds a HotkeyListener over a FakeKeySource, a shared FakeKeyboard and a
// ManualScheduler, and records every handler call as a string. Events go straight to handle(), so
// each returned disposition can be checked.
class HotkeyListenerTest : public ::testing::Test {
protected:
    // withCommandMode adds a separate handler for holds. Turning off withCancel passes an empty
    // std::function instead of the cancel handler.
    void make(HotkeyConfig config, bool withCancel = true, bool withCommandMode = false) {
        listener.reset();  // its source lets go of the keyboard first
        listener = std::make_unique<HotkeyListener>(
            config, [this](bool on) { calls.push_back(on ? "true" : "false"); },
            withCommandMode ? std::function<void(bool)>([this](bool on) { calls.push_back(on ? "cmd:true" : "cmd:false"); })
                            : std::function<void(bool)>(),
            withCancel ? std::function<void()>([this] { calls.push_back("cancel"); }) : std::function<void()>(),
            std::make_unique<FakeKeySource>(keyboard), scheduler);
        // On start the listener gives the keyboard its list of combinations to grab, which
        // FakeKeyboard records in starts.
        listener->start();
    }
    KeyDisposition send(KeyEventType type, int code, KeyFlags flags) {
        // The event time comes from the scheduler, so the wait() calls between sends set the
        // durations the listener measures.
        KeyEvent e{type, code, flags, scheduler->now()};
        // The disposition says whether the event is swallowed or passed on to other applications.
        return listener->handle(e);
    }
    KeyDisposition flags(int code, KeyFlags fl) { return send(KeyEventType::flagsChanged, code, fl); }
    KeyDisposition down(int code, KeyFlags fl) { return send(KeyEventType::keyDown, code, fl); }
    KeyDisposition up(int code, KeyFlags fl) { return send(KeyEventType::keyUp, code, fl); }
    // Advancing time also fires any scheduled hold timer that falls due within it.
    void wait(double s) { scheduler->advance(s); }
    // Press and release the tap-hold key after `hold` seconds.
    void tap(int code, KeyFlags flag, double hold) {
        flags(code, flag);
        wait(hold);
        flags(code, 0);
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::unique_ptr<HotkeyListener> listener;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;
// Key 49 with command and shift is a combination, not a tap-hold key.
const HotkeyConfig kCmdShiftSpace{49, {HotkeyModifier::command, HotkeyModifier::shift}};
// Key 61 alone puts the listener in tap-hold mode.
const HotkeyConfig kRightOption{61, {}};
const HotkeyConfig kLeftControl{59, {}};

TEST_F(HotkeyListenerTest, CombinationIsGrabbedAndAutoRepeatGivesOnePress) {
    make(kCmdShiftSpace);
    ASSERT_EQ(keyboard->starts.size(), 1u);
    // The grab list has exactly one entry: the key together with the flags its modifiers require.
    EXPECT_EQ(keyboard->starts[0], (std::vector<KeyCombination>{{49, f::command | f::shift}}));
    EXPECT_FALSE(listener->isModifierTapHoldMode());

    // The modifiers on the way to the combination are passed through untouched.
    EXPECT_EQ(flags(55, f::command), KeyDisposition::pass);
    EXPECT_EQ(flags(56, f::command | f::shift), KeyDisposition::pass);
    EXPECT_EQ(down(49, f::command | f::shift), KeyDisposition::swallow);
    // Auto-repeat key-downs while the combination is held are swallowed without reporting a second
    // "true".
    for (int i = 0; i < 5; ++i) EXPECT_EQ(down(49, f::command | f::shift), KeyDisposition::swallow);
    EXPECT_EQ(calls, Calls{"true"});
    EXPECT_EQ(up(49, f::command | f::shift), KeyDisposition::swallow);
    EXPECT_EQ(calls, (Calls{"true", "false"}));
    // Releasing the modifiers afterwards reports nothing more.
    flags(56, f::command);
    flags(55, 0);
    EXPECT_EQ(calls, (Calls{"true", "false"}));
}

TEST_F(HotkeyListenerTest, ReleasingAModifierFirstEndsThePressOnce) {
    make(kCmdShiftSpace);
    flags(55, f::command);
    flags(56, f::command | f::shift);
    down(49, f::command | f::shift);
    // Releasing a required modifier ends the press with "false", while the modifier event itself
    // still passes through.
    EXPECT_EQ(flags(56, f::command), KeyDisposition::pass);
    EXPECT_EQ(calls, (Calls{"true", "false"}));
    // The later key-up is not the hotkey's any more.
    EXPECT_EQ(up(49, f::command), KeyDisposition::pass);
    EXPECT_EQ(calls, (Calls{"true", "false"}));
}

// Caps Lock and Fn are ignored when matching, but any other extra modifier, such as Shift here,
// prevents a match.
TEST_F(HotkeyListenerTest, CombinationMatchesOnSignificantModifiersOnly) {
    struct Case {
        const char* name;
        int key;
        KeyFlags flags;
        bool matches;
    };
    const Case cases[] = {
        {"Caps Lock on", 49, f::command | f::capsLock, true},
        {"Fn held", 49, f::command | f::function, true},
        {"extra Shift", 49, f::command | f::shift, false},
        {"missing Command", 49, 0, false},
        {"other key", 36, f::command, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // A fresh listener for each case stops press state from leaking between cases.
        make(HotkeyConfig{49, {HotkeyModifier::command}});
        const KeyDisposition d = down(c.key, c.flags);
        up(c.key, c.flags);
        EXPECT_EQ(d, c.matches ? KeyDisposition::swallow : KeyDisposition::pass);
        EXPECT_EQ(calls, c.matches ? (Calls{"true", "false"}) : Calls{});
    }
}

TEST_F(HotkeyListenerTest, RightOptionShortTapReportsFalseOnce) {
    make(kRightOption);
    EXPECT_TRUE(listener->isModifierTapHoldMode());
    EXPECT_EQ(keyboard->starts[0], std::vector<KeyCombination>{});  // a modifier alone is not grabbed
    EXPECT_EQ(flags(61, f::option), KeyDisposition::swallow);
    wait(0.1);
    // In tap-hold mode both edges of the press are swallowed. A short tap reports a lone "false"
    // on release.
    EXPECT_EQ(flags(61, 0), KeyDisposition::swallow);
    wait(1.0);
    EXPECT_EQ(calls, Calls{"false"});
    // No hold timer or other task is left once the tap is over.
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(HotkeyListenerTest, RightOptionHoldStartsAtThresholdAndEndsOnRelease) {
    make(kRightOption);
    flags(61, f::option);
    // The hold threshold falls between 0.17 and 0.19 s: the scheduled hold fires during the next
    // 0.02 s wait.
    wait(0.17);
    EXPECT_EQ(calls, Calls{});
    wait(0.02);
    EXPECT_EQ(calls, Calls{"true"});
    EXPECT_TRUE(listener->holdRecordingActive());
    wait(0.11);
    flags(61, 0);
    EXPECT_EQ(calls, (Calls{"true", "false"}));
    // A hold never counts towards a double press, even right after a tap.
    calls.clear();
    wait(1.0);
    // Trace: this tap reports "false". The 0.19 s hold reports "true" at the threshold and "false"
    // on release. The last tap still reports a lone "false", even though it comes soon after the
    // first, because the hold in between does not count.
    tap(61, f::option, 0.02);
    wait(0.01);
    tap(61, f::option, 0.19);  // a hold
    wait(0.03);
    tap(61, f::option, 0.03);  // 0.28 s after the first tap's release
    EXPECT_EQ(calls, (Calls{"false", "true", "false", "false"}));
}

TEST_F(HotkeyListenerTest, DoublePressTogglesAndThirdTapEnds) {
    make(kRightOption);
    tap(61, f::option, 0.05);
    wait(0.15);
    // The releases are 0.15 + 0.05 = 0.2 s apart, which is inside the double-press interval, so
    // the second tap starts a toggled recording.
    tap(61, f::option, 0.05);  // second release 0.2 s after the first
    EXPECT_EQ(calls, (Calls{"false", "true"}));
    EXPECT_TRUE(listener->toggledRecording());
    wait(2.0);
    // Any later lone tap ends the toggled recording with "false".
    tap(61, f::option, 0.05);
    EXPECT_EQ(calls, (Calls{"false", "true", "false"}));
    EXPECT_FALSE(listener->toggledRecording());
}

TEST_F(HotkeyListenerTest, TapsFurtherApartThanTheIntervalAreLoneTaps) {
    make(kLeftControl);
    tap(59, f::control, 0.05);
    wait(0.4);
    // The releases are 0.4 + 0.05 = 0.45 s apart, beyond the interval, so each tap is a lone
    // "false".
    tap(59, f::control, 0.05);
    EXPECT_EQ(calls, (Calls{"false", "false"}));
}

TEST_F(HotkeyListenerTest, OtherModifiersPassThroughInTapHoldMode) {
    make(kRightOption);
    // Left Option raises the same flag but is another key.
    EXPECT_EQ(flags(58, f::option), KeyDisposition::pass);
    wait(0.3);
    EXPECT_EQ(flags(58, 0), KeyDisposition::pass);
    // Ordinary key events also pass through in tap-hold mode.
    EXPECT_EQ(down(0, 0), KeyDisposition::pass);
    EXPECT_EQ(up(0, 0), KeyDisposition::pass);
    EXPECT_EQ(calls, Calls{});
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(HotkeyListenerTest, ModifierKeysThatAreNotTapHoldKeysNeverTrigger) {
    // Codes 62 and 58 with no modifiers are neither tap-hold keys nor grabbed. Holding them past
    // 0.3 s reports nothing.
    for (int code : {62, 58}) {
        SCOPED_TRACE(code);
        make(HotkeyConfig{code, {}});
        EXPECT_FALSE(listener->isModifierTapHoldMode());
        EXPECT_EQ(keyboard->starts.back(), std::vector<KeyCombination>{});  // nothing taken from other apps
        // modifierFlagForKeyCode gives the flag that this key raises while it is down.
        flags(code, modifierFlagForKeyCode(code));
        wait(0.3);
        flags(code, 0);
        EXPECT_EQ(calls, Calls{});
    }
}

TEST_F(HotkeyListenerTest, ShortcutChordStartsNothingAndIsNotATap) {
    make(kLeftControl);
    tap(59, f::control, 0.05);  // a lone tap
    EXPECT_EQ(calls, Calls{"false"});
    wait(0.05);
    // Ctrl+C within the double-press interval.
    flags(59, f::control);
    wait(0.05);
    // A key going down during the press turns the press into a chord. The key is passed through,
    // and the press is neither a tap nor a hold.
    EXPECT_EQ(down(8, f::control), KeyDisposition::pass);
    EXPECT_EQ(up(8, f::control), KeyDisposition::pass);
    wait(0.3);  // held past the hold threshold: still no recording
    flags(59, 0);
    EXPECT_EQ(calls, Calls{"false"});
    // The chord broke the double press: the next quick tap is a lone tap again.
    wait(0.05);
    // The chord reset the double press, so this tap is a lone "false" rather than a toggle.
    tap(59, f::control, 0.05);
    EXPECT_EQ(calls, (Calls{"false", "false"}));
}

TEST_F(HotkeyListenerTest, ShortcutAfterAHoldCancelsTheRecording) {
    make(kLeftControl);
    flags(59, f::control);
    wait(0.3);
    EXPECT_EQ(calls, Calls{"true"});
    // A key going down after the hold has started calls cancel once. The release after it reports
    // no "false".
    down(8, f::control);
    up(8, f::control);
    down(1, f::control);  // a second shortcut in the same press changes nothing
    EXPECT_EQ(calls, (Calls{"true", "cancel"}));
    flags(59, 0);
    EXPECT_EQ(calls, (Calls{"true", "cancel"}));
    EXPECT_FALSE(listener->holdRecordingActive());
}

TEST_F(HotkeyListenerTest, WithoutCancelHandlerTheChordEndsTheRecording) {
    make(kLeftControl, /*withCancel=*/false);
    flags(59, f::control);
    wait(0.3);
    down(8, f::control);
    flags(59, 0);
    // Without a cancel handler, the chord press ends the recording with "false" instead.
    EXPECT_EQ(calls, (Calls{"true", "false"}));
}

TEST_F(HotkeyListenerTest, ShortcutDuringHandsFreeRecordingLeavesItRunning) {
    make(kLeftControl);
    tap(59, f::control, 0.05);
    wait(0.1);
    // The releases are 0.15 s apart, so this is a double press that starts a toggled recording.
    tap(59, f::control, 0.05);
    EXPECT_EQ(calls, (Calls{"false", "true"}));
    wait(1.0);
    flags(59, f::control);
    down(9, f::control);
    // A chord press during the toggled recording leaves it running.
    flags(59, 0);
    EXPECT_EQ(calls, (Calls{"false", "true"}));
    EXPECT_TRUE(listener->toggledRecording());
    wait(1.0);
    tap(59, f::control, 0.05);
    EXPECT_EQ(calls, (Calls{"false", "true", "false"}));
}

TEST_F(HotkeyListenerTest, HoldsGoToCommandModeHandlerWhenGiven) {
    make(kRightOption, true, /*withCommandMode=*/true);
    flags(61, f::option);
    wait(0.3);
    flags(61, 0);
    // With a command mode handler, a hold reports to it instead of the main handler.
    EXPECT_EQ(calls, (Calls{"cmd:true", "cmd:false"}));
}

TEST_F(HotkeyListenerTest, StopForgetsThePressAndPendingHold) {
    make(kRightOption);
    flags(61, f::option);
    // Stopping mid-press drops the pending hold timer, so the 1 s wait below fires nothing.
    listener->stop();
    EXPECT_EQ(keyboard->stops, 1);
    EXPECT_FALSE(listener->isRunning());
    wait(1.0);
    // The event is sent through the keyboard rather than handle(), which checks that the stopped
    // source no longer delivers events.
    keyboard->send({KeyEventType::flagsChanged, 61, 0, scheduler->now()});
    EXPECT_EQ(calls, Calls{});

    // Started again, it reacts to the source's events.
    listener->start();
    // After a restart, a new press reaches the hold threshold within the 0.2 s wait.
    keyboard->send({KeyEventType::flagsChanged, 61, f::option, scheduler->now()});
    wait(0.2);
    EXPECT_EQ(calls, Calls{"true"});
}

TEST_F(HotkeyListenerTest, DestroyedListenerFiresNoPendingHold) {
    make(kLeftControl);
    flags(59, f::control);
    // Destroying the listener with a hold pending means the timer never fires later.
    listener.reset();
    wait(1.0);
    EXPECT_EQ(calls, Calls{});
}

TEST_F(HotkeyListenerTest, FailedStartThrowsAndLeavesItStopped) {
    keyboard->failNextStart = [] { throw KeyCombinationBusyError(); };
    listener = std::make_unique<HotkeyListener>(kCmdShiftSpace, [](bool) {}, nullptr, nullptr,
                                                std::make_unique<FakeKeySource>(keyboard), scheduler);
    try {
        // start turns the source's KeyCombinationBusyError into a VantorError of kind
        // failedToCreateEventTap whose description names the busy combination.
        listener->start();
        FAIL() << "start() succeeded";
    } catch (const VantorError& error) {
        EXPECT_EQ(error.kind(), VantorError::Kind::failedToCreateEventTap);
        EXPECT_EQ(error.description(),
                  "Failed to create global keyboard listener. Another application already uses this key combination.");
    }
    EXPECT_FALSE(listener->isRunning());
}

TEST_F(HotkeyListenerTest, EveryTapHoldPressThatMayBecomeAHoldIsSettledExactlyOnce) {
    // "arm" at the key-down; then either the hold ("true") or "abandon", the
    // abandon always ahead of what the press itself reports.
    struct Case {
        const char* name;
        std::function<void()> keys;
        Calls expected;
    };
    const int c = 59;
    const Case cases[] = {
        {"hold", [this] { tap(c, f::control, 0.3); }, {"arm", "true", "false"}},
        {"tap", [this] { tap(c, f::control, 0.1); }, {"arm", "abandon", "false"}},
        {"double press",
         [this] {
             // Each tap arms at press and abandons at release. The first reports a lone "false"
             // and the second starts the toggle with "true".
             tap(c, f::control, 0.1);
             wait(0.1);
             tap(c, f::control, 0.1);
         },
         {"arm", "abandon", "false", "arm", "abandon", "true"}},
        {"Ctrl+C before the hold",
         [this] {
             // The key-down 0.05 s into the press abandons the armed hold. Nothing follows, even
             // after 0.5 s and the release.
             flags(c, f::control);
             wait(0.05);
             down(8, f::control);
             up(8, f::control);
             wait(0.5);
             flags(c, 0);
         },
         {"arm", "abandon"}},
        {"Ctrl+C after the hold started",
         [this] {
             // The hold has already fired, so the chord cancels it and the release reports
             // nothing.
             flags(c, f::control);
             wait(0.3);
             down(8, f::control);
             flags(c, 0);
         },
         {"arm", "true", "cancel"}},
        {"listener stopped during the press",
         [this] {
             // Stopping the listener abandons the armed press, and the pending hold never fires.
             flags(c, f::control);
             wait(0.05);
             listener->stop();
             wait(0.5);
         },
         {"arm", "abandon"}},
        {"auto-repeat of the held modifier arms once",
         [this] {
             // A repeated flags event with the same flag does not arm a second time.
             flags(c, f::control);
             flags(c, f::control);
             wait(0.3);
             flags(c, 0);
         },
         {"arm", "true", "false"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        make(kLeftControl);
        // The handlers are installed after make() so their calls land in the same log as the press
        // calls.
        listener->setArmingHandlers([this] { calls.push_back("arm"); }, [this] { calls.push_back("abandon"); });
        // The 1 s gap keeps this case's first tap from pairing with any earlier one.
        wait(1.0);
        k.keys();
        EXPECT_EQ(calls, k.expected);
    }
    // A key combination is known the moment it goes down: nothing to arm.
    calls.clear();
    make(kCmdShiftSpace);
    listener->setArmingHandlers([this] { calls.push_back("arm"); }, [this] { calls.push_back("abandon"); });
    down(49, f::command | f::shift);
    up(49, f::command | f::shift);
    EXPECT_EQ(calls, (Calls{"true", "false"}));
}

}  // namespace
}  // namespace talvex
