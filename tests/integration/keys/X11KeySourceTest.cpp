// The X11 key source and the listeners on a real X server, driven by XTest.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would trip on

#include "EventLoop.h"
#include "input/CommandModeListener.h"
#include "input/HotkeyListener.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/x11/X11KeySource.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyPress  // Qt's event types of the same names are needed below
#undef KeyRelease

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvex {
namespace {

using talvex::testing::processEventsFor;
using talvex::testing::processEventsUntil;

// Posts keys the way a user's keyboard would (XTest), from a connection of its own.
class FakeUserKeyboard {
public:
    // Opens a display connection separate from the one the key source uses, so the faked keys
    // reach the source the way a physical keyboard's would. A null display makes ok() false, and
    // SetUp then fails the test.
    FakeUserKeyboard() : display_(XOpenDisplay(nullptr)) {}
    ~FakeUserKeyboard() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ok() const { return display_ != nullptr; }
    [[nodiscard]] Display* display() const { return display_; }
    // XKeysymToKeycode returns 0 when no key of the current keymap produces the keysym. Tests use
    // this to pick a fallback key, or to assert that the layout has a key before they rely on it.
    bool hasKey(KeySym sym) const { return XKeysymToKeycode(display_, sym) != 0; }
    void press(KeySym sym) { post(sym, True); }
    void release(KeySym sym) { post(sym, False); }
    // A press followed by a release. Each half already runs the event loop for 15 ms, so a typed
    // key spans at least about 30 ms.
    void type(KeySym sym) {
        press(sym);
        release(sym);
    }

private:
    // XSync sends the fake event and waits until the server has handled it. The 15 ms of event
    // processing then let this process's key source and listeners read what the server sent back
    // before the next key is posted. Without that, consecutive keys could be read in one batch and
    // timing-based rules such as the hold threshold would see them at once. CurrentTime posts the
    // event with no delay.
    void post(KeySym sym, Bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
        XSync(display_, False);
        processEventsFor(15);
    }
    Display* display_;
};

struct Recorded {
    std::vector<KeyEvent> events;
};

// Builds a failure message with one "type:keyCode:flags " group per event, the flags in hex. Only
// the significant flag bits are printed, the same bits the assertions compare.
std::string describe(const std::vector<KeyEvent>& events) {
    std::string text;
    for (const KeyEvent& e : events) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d:%d:%llx ", static_cast<int>(e.type), e.keyCode,
                      static_cast<unsigned long long>(e.flags & keyFlags::significant));
        text += buf;
    }
    return text;
}

class X11KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails when no X display is set. The 200 ms of event processing let key
        // events from the previous test drain before this test starts recording.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (scripts/with-desktop.sh)";
        ASSERT_TRUE(keyboard.ok());
        // No key may be left down by an earlier test.
        processEventsFor(200);
    }
    FakeUserKeyboard keyboard;
};

// The expected codes follow the press order: Left Control arrives as 59, Right Shift as 60, v as 9
// and space as 49. Each event carries the flags in force after it, so pressing a modifier adds its
// flag and releasing it drops the flag. Letters keep whatever modifiers are held.
TEST_F(X11KeysTest, ModifiersBecomeFlagsChangedAndLettersGoByKeysym) {
    X11KeySource source;
    std::vector<KeyEvent> events;
    // No key combinations are passed, so the source only observes keys. Compare the conflict test
    // further down, where a combination is passed and start() throws when another client already
    // holds it.
    source.start({}, [&](const KeyEvent& e) { events.push_back(e); });
    // Gives the source time to start receiving events before the first key is posted.
    processEventsFor(100);

    keyboard.press(XK_Control_L);
    keyboard.press(XK_Shift_R);
    keyboard.type(XK_v);
    keyboard.release(XK_Shift_R);
    keyboard.release(XK_Control_L);
    // The test counts exactly 8 events, so a release of a key that is already up must produce no
    // event at all.
    keyboard.release(XK_Control_L);  // a release of a key that is already up
    keyboard.type(XK_space);
    // Waits for the 8 expected events, then 100 ms more, so that a stray extra event would still
    // show up in the size check below.
    ASSERT_TRUE(processEventsUntil([&] { return events.size() >= 8; }, 3000)) << describe(events);
    processEventsFor(100);

    using T = KeyEventType;
    const KeyFlags ctrl = keyFlags::control, shift = keyFlags::shift;
    // For example, releasing Shift_R while Control is still held gives flagsChanged 60 with only
    // control. The final release of Left Control gives 59 with no flags.
    const std::vector<std::tuple<T, int, KeyFlags>> expected = {
        {T::flagsChanged, 59, ctrl}, {T::flagsChanged, 60, ctrl | shift}, {T::keyDown, 9, ctrl | shift},
        {T::keyUp, 9, ctrl | shift}, {T::flagsChanged, 60, ctrl},        {T::flagsChanged, 59, 0},
        {T::keyDown, 49, 0},         {T::keyUp, 49, 0},
    };
    ASSERT_EQ(events.size(), expected.size()) << describe(events);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].type, std::get<0>(expected[i])) << i;
        EXPECT_EQ(events[i].keyCode, std::get<1>(expected[i])) << i;
        EXPECT_EQ(events[i].flags & keyFlags::significant, std::get<2>(expected[i])) << i;
    }
    // Event times must never go backwards, even though modifier and letter events come through
    // different paths.
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].time, events[i - 1].time);

    // Right Alt (or AltGr) is key 61 with the option flag.
    events.clear();
    // Uses ISO_Level3_Shift where the keymap has it, else Alt_R. Either one is expected as 61 with
    // only the option flag.
    const KeySym rightAlt = keyboard.hasKey(XK_ISO_Level3_Shift) ? XK_ISO_Level3_Shift : XK_Alt_R;
    keyboard.type(rightAlt);
    ASSERT_TRUE(processEventsUntil([&] { return events.size() >= 2; }, 3000)) << describe(events);
    EXPECT_EQ(events[0].keyCode, 61);
    EXPECT_EQ(events[0].flags & keyFlags::significant, keyFlags::option);
    // The second event is the release, and by then the option flag is cleared.
    EXPECT_EQ(events[1].flags & keyFlags::significant, 0u);

    // Nothing arrives after stop().
    source.stop();
    events.clear();
    keyboard.type(XK_v);
    // Nothing positive can be waited for here, so the test waits a fixed 200 ms before checking
    // that no event came after stop().
    processEventsFor(200);
    EXPECT_TRUE(events.empty());
}

// Shift_L is pressed before the source exists. The first event, with key code 0, must already
// carry shift, so the source reports the held state when it starts. The later release of Shift_L
// is expected as flagsChanged 56 with shift cleared.
TEST_F(X11KeysTest, KeyHeldBeforeStartIsKnownToBeDown) {
    keyboard.press(XK_Shift_L);
    X11KeySource source;
    std::vector<KeyEvent> events;
    source.start({}, [&](const KeyEvent& e) { events.push_back(e); });
    processEventsFor(100);
    keyboard.type(XK_a);
    keyboard.release(XK_Shift_L);
    ASSERT_TRUE(processEventsUntil([&] { return events.size() >= 3; }, 3000)) << describe(events);
    EXPECT_EQ(events[0].keyCode, 0);
    EXPECT_EQ(events[0].flags & keyFlags::significant, keyFlags::shift);
    EXPECT_EQ(events[2].type, KeyEventType::flagsChanged);
    EXPECT_EQ(events[2].keyCode, 56);
    EXPECT_EQ(events[2].flags & keyFlags::significant, 0u);
}

TEST_F(X11KeysTest, HoldingLeftControlGivesPressThenRelease) {
    struct Call {
        bool pressed;
        double at;
    };
    std::vector<Call> calls;
    // 59 with no modifiers is Left Control alone, as the first test showed. The callback stamps
    // each call with the steady clock, so press and release can be timed against the key events.
    HotkeyListener listener(HotkeyConfig{59, {}}, [&](bool on) { calls.push_back({on, steadySeconds()}); });
    listener.start();
    processEventsFor(100);

    const double down = steadySeconds();
    keyboard.press(XK_Control_L);
    // Holds the key for at least 0.3 s, more than the hold threshold.
    processEventsUntil([&] { return steadySeconds() - down >= 0.3; }, 1000);
    // A loaded machine may run the hold timer late; keep holding until it has run.
    processEventsUntil([&] { return !calls.empty(); }, 3000);
    const double up = steadySeconds();
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(processEventsUntil([&] { return calls.size() >= 2; }, 3000));
    processEventsFor(100);

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].pressed);
    EXPECT_FALSE(calls[1].pressed);
    // The press came from the hold (not from the key going down), the release from the key going up.
    EXPECT_GE(calls[0].at - down, HotkeyListener::holdToRecordThreshold - 0.005);
    EXPECT_LT(calls[0].at, up);
    EXPECT_GE(calls[1].at, up);
    std::printf("[figure] hold reported %.1f ms after key down (threshold 180 ms), release %.1f ms after key up\n",
                (calls[0].at - down) * 1000, (calls[1].at - up) * 1000);

    // A short tap is a lone tap: one false.
    calls.clear();
    // Separates the tap below from the release just before it.
    processEventsFor(400);
    // A typed key is down for only about 15 ms, far below the hold threshold, so only the release
    // is reported.
    keyboard.type(XK_Control_L);
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    // Waits 300 ms more, so a late press report would still make the count 2 and fail.
    processEventsFor(300);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].pressed);
}

TEST_F(X11KeysTest, OwnSyntheticKeysAreNotTheUsersTap) {
    std::vector<bool> calls;
    HotkeyListener listener(HotkeyConfig{59, {}}, [&](bool on) { calls.push_back(on); });
    listener.start();
    processEventsFor(100);

    {
        // While the scope is alive, keys are treated as the program's own synthetic ones, and the
        // listener must report none of them.
        syntheticKeys::Scope posting;  // what the insertion code does around its Ctrl+V
        keyboard.press(XK_Control_L);
        keyboard.type(XK_v);
        keyboard.release(XK_Control_L);
        // A bare Control tap as well: no chord rule could hide it.
        processEventsFor(400);
        keyboard.type(XK_Control_L);
    }
    // Waits longer than the gaps above, so any report about the scoped keys would have arrived by
    // now.
    processEventsFor(500);
    EXPECT_TRUE(calls.empty());

    // The user's own tap still counts.
    keyboard.type(XK_Control_L);
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    // A user tap outside the scope gives the single false of a lone tap.
    EXPECT_EQ(calls, std::vector<bool>{false});
}

// A focused line edit that notes every Space it is sent.
class SpaceCounter : public QObject {
public:
    int presses = 0, releases = 0;
    // Counts Space presses and releases the edit receives, and returns the base class result so
    // the events still reach the edit.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) (e->type() == QEvent::KeyPress ? presses : releases)++;
        }
        return QObject::eventFilter(o, e);
    }
};

TEST_F(X11KeysTest, GrabbedCombinationNeverReachesTheFocusedWindow) {
    ASSERT_TRUE(keyboard.hasKey(XK_Super_L));
    QLineEdit edit;
    SpaceCounter spaces;
    edit.installEventFilter(&spaces);
    edit.resize(300, 40);
    edit.show();
    edit.activateWindow();
    edit.raise();
    // Activation is decided by the window manager, so the test waits up to 5 s for the edit to be
    // active and focused.
    ASSERT_TRUE(processEventsUntil([&] { return edit.isActiveWindow() && edit.hasFocus(); }, 5000));
    keyboard.type(XK_a);
    // Proves the window does receive keys at all, so the zero Space counts later mean the keys
    // were swallowed, not lost.
    ASSERT_TRUE(processEventsUntil([&] { return edit.text() == "a"; }, 3000)) << "the window does not get keys";

    std::vector<bool> calls;
    // 49 with command and shift is the Super+Shift+Space combination pressed below.
    HotkeyListener listener(HotkeyConfig{49, {HotkeyModifier::command, HotkeyModifier::shift}},
                            [&](bool on) { calls.push_back(on); });
    listener.start();
    processEventsFor(100);

    // Cmd+Shift+Space, released in order.
    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.press(XK_space);
    processEventsFor(100);
    keyboard.release(XK_space);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Super_L);
    // Shift let go first: the press ends there, and the later Space key-up stays swallowed too.
    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.press(XK_space);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_space);
    keyboard.release(XK_Super_L);
    // With Caps Lock on it is still the combination.
    keyboard.type(XK_Caps_Lock);
    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.type(XK_space);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Super_L);
    keyboard.type(XK_Caps_Lock);
    // Each of the three sequences gives exactly one press and one release, six calls in all.
    ASSERT_TRUE(processEventsUntil([&] { return calls.size() >= 6; }, 3000));
    processEventsFor(200);

    EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(spaces.presses, 0);
    EXPECT_EQ(spaces.releases, 0);
    // The text is still just the "a" typed earlier: no space got through.
    EXPECT_EQ(edit.text(), "a");

    // Once the listener stops, the same keys reach the window again.
    listener.stop();
    // stop() gives the grab back. The 100 ms before the next keys let that take effect.
    processEventsFor(100);
    keyboard.press(XK_Shift_L);
    keyboard.type(XK_space);
    keyboard.release(XK_Shift_L);
    ASSERT_TRUE(processEventsUntil([&] { return spaces.presses == 1; }, 3000));
    // Shift+Space now types a space into the edit.
    EXPECT_EQ(edit.text(), "a ");
}

TEST_F(X11KeysTest, HeldCombinationReportsOnePressThroughAutoRepeat) {
    std::vector<bool> calls;
    HotkeyListener listener(HotkeyConfig{49, {HotkeyModifier::command, HotkeyModifier::shift}},
                            [&](bool on) { calls.push_back(on); });
    listener.start();
    processEventsFor(100);
    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.press(XK_space);
    // Space is held long enough for the server's auto-repeat to send repeated presses, yet only
    // one press may be reported.
    processEventsFor(1200);  // well past the keyboard's auto-repeat delay
    EXPECT_EQ(calls, std::vector<bool>{true});
    keyboard.release(XK_space);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Super_L);
    processEventsFor(200);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

// X lets only one client grab a given key with given modifiers. Another connection grabs space
// with Control+Mod1 on the root window, so the source's grab of 49 with control and option is
// refused and start() must throw.
TEST_F(X11KeysTest, CombinationHeldByAnotherClientFailsToStart) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode space = XKeysymToKeycode(other, XK_space);
    XGrabKey(other, space, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    X11KeySource source;
    try {
        source.start({{49, keyFlags::control | keyFlags::option}}, [](const KeyEvent&) {});
        FAIL() << "start() succeeded";
    } catch (const VantorError& error) {
        EXPECT_EQ(error.kind(), VantorError::Kind::failedToCreateEventTap);
        EXPECT_EQ(error.description(),
                  "Failed to create global keyboard listener. Another application already uses this key combination.");
    }
    // The server drops a client's grabs when its connection closes.
    XCloseDisplay(other);  // releases its grab

    // Now free, the same combination can be taken.
    processEventsFor(50);
    // The same source object, after a failed start(), can take the now free combination.
    EXPECT_NO_THROW(source.start({{49, keyFlags::control | keyFlags::option}}, [](const KeyEvent&) {}));
    source.stop();
}

TEST_F(X11KeysTest, NoDisplayFailsToStart) {
    // SetUp skipped the test when DISPLAY is unset, so getenv returns a string here.
    const std::string saved = std::getenv("DISPLAY");
    // Points DISPLAY at a display the test expects no server on, so opening the display in start()
    // fails.
    setenv("DISPLAY", ":4242", 1);
    X11KeySource source;
    try {
        source.start({}, [](const KeyEvent&) {});
        FAIL() << "start() succeeded";
    } catch (const VantorError& error) {
        EXPECT_EQ(error.description(),
                  "Failed to create global keyboard listener. Talvex needs an X11 session with the XInput2 extension.");
    }
    // Restores DISPLAY for the tests that follow.
    setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(X11KeysTest, CommandKeyHeldStartsAndStopsCommandMode) {
    std::vector<std::string> calls;
    // The listener is given code 54 and its flag from commandModeFlag. The test presses Super_R
    // for it: holding the key gives start, releasing it gives stop.
    CommandModeListener listener(
        54, commandModeFlag(54), [&] { calls.push_back("start"); }, [&] { calls.push_back("stop"); },
        [&] { calls.push_back("cancel"); });
    listener.start();
    processEventsFor(100);
    ASSERT_TRUE(keyboard.hasKey(XK_Super_R));

    keyboard.press(XK_Super_R);
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    keyboard.release(XK_Super_R);
    ASSERT_TRUE(processEventsUntil([&] { return calls.size() >= 2; }, 3000));
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop"}));

    // Typing with the key held cancels.
    calls.clear();
    keyboard.press(XK_Super_R);
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    // Typing another key while the command key is held must end the mode with cancel instead of
    // stop.
    keyboard.type(XK_e);
    keyboard.release(XK_Super_R);
    processEventsFor(200);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "cancel"}));
}

}  // namespace
}  // namespace talvex
