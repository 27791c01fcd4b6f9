// The command-key hold: 0.25 s before onStart, onStop on release, chords cancel.
#include "input/CommandModeListener.h"

#include "KeyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::FakeKeyboard;
using testing::FakeKeySource;
using testing::ManualScheduler;
using Calls = std::vector<std::string>;
namespace f = keyFlags;

class CommandModeListenerTest : public ::testing::Test {
protected:
    // Can run more than once per test (the loops below rebuild the listener). commandModeFlag
    // supplies the flag the key raises. With withCancel false an empty function is passed, and the
    // listener then reports stop where it would cancel.
    void make(int keyCode, bool withCancel = true) {
        listener.reset();  // its source lets go of the keyboard first
        listener = std::make_unique<CommandModeListener>(
            keyCode, commandModeFlag(keyCode), [this] { calls.push_back("start"); },
            [this] { calls.push_back("stop"); },
            withCancel ? std::function<void()>([this] { calls.push_back("cancel"); }) : std::function<void()>(),
            std::make_unique<FakeKeySource>(keyboard), scheduler);
        listener->start();
    }
    void send(KeyEventType type, int code, KeyFlags flags) {
        // Events are stamped with the manual clock's time, so hold lengths are measured only by
        // wait calls.
        keyboard->send({type, code, flags, scheduler->now()});
    }
    // Advancing the manual clock runs any timers that fall due within s seconds, including ones
    // due at once when s is 0.
    void wait(double s) { scheduler->advance(s); }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::unique_ptr<CommandModeListener> listener;
    Calls calls;
};

TEST_F(CommandModeListenerTest, ShortHoldReportsNothing) {
    make(54);
    // starts[0] is the swallow list given on the first start; an empty list means no key is held
    // back from other applications.
    EXPECT_EQ(keyboard->starts[0], std::vector<KeyCombination>{});  // listens only
    send(KeyEventType::flagsChanged, 54, f::command);
    wait(0.2);
    send(KeyEventType::flagsChanged, 54, 0);
    wait(1.0);
    EXPECT_EQ(calls, Calls{});
}

// The hold threshold is 0.25 s: at 0.24 s nothing has fired, and at 0.26 s start has. Flag changes
// on code 56 are ignored because only the configured key's own change counts.
TEST_F(CommandModeListenerTest, HoldStartsAtThresholdAndStopsAfterRelease) {
    make(54);
    send(KeyEventType::flagsChanged, 54, f::command);
    wait(0.24);
    EXPECT_EQ(calls, Calls{});
    wait(0.02);
    EXPECT_EQ(calls, Calls{"start"});
    EXPECT_TRUE(listener->commandActive());
    // Other modifiers changing meanwhile are not the command key.
    send(KeyEventType::flagsChanged, 56, f::command | f::shift);
    send(KeyEventType::flagsChanged, 56, f::command);
    wait(0.04);
    send(KeyEventType::flagsChanged, 54, 0);
    EXPECT_EQ(calls, Calls{"start"});  // onStop is queued, not called inside the event
    wait(0);
    EXPECT_EQ(calls, (Calls{"start", "stop"}));
}

// These codes raise no modifier flag, so targetFlag is 0 and the listener never arms, even when
// the reported flags include command.
TEST_F(CommandModeListenerTest, KeysWithoutAModifierFlagNeverStart) {
    for (int code : {57, 10, 36, 64}) {
        SCOPED_TRACE(code);
        make(code);
        EXPECT_EQ(listener->targetFlag(), 0u);
        send(KeyEventType::flagsChanged, code, f::capsLock | f::command);
        wait(1.0);
        send(KeyEventType::flagsChanged, code, 0);
        wait(1.0);
        EXPECT_EQ(calls, Calls{});
    }
}

// A key typed before the threshold marks the press as a chord, so holding on well past 0.25 s
// still starts nothing.
TEST_F(CommandModeListenerTest, CharacterTypedWithTheKeyKeepsCommandModeOff) {
    make(61);  // AltGr types characters on many layouts
    send(KeyEventType::flagsChanged, 61, f::option);
    wait(0.1);
    send(KeyEventType::keyDown, 14, f::option);
    send(KeyEventType::keyUp, 14, f::option);
    wait(0.5);
    send(KeyEventType::flagsChanged, 61, 0);
    wait(0.1);
    EXPECT_EQ(calls, Calls{});
}

// After start, a key pressed while the command key is held ends the command with cancel, or with
// stop when no cancel callback was given.
TEST_F(CommandModeListenerTest, ShortcutAfterStartCancelsTheCommand) {
    for (bool withCancel : {true, false}) {
        SCOPED_TRACE(withCancel);
        calls.clear();
        make(61, withCancel);
        send(KeyEventType::flagsChanged, 61, f::option);
        wait(0.3);
        send(KeyEventType::keyDown, 14, f::option);
        send(KeyEventType::flagsChanged, 61, 0);
        wait(0.1);
        EXPECT_EQ(calls, (Calls{"start", withCancel ? "cancel" : "stop"}));
        // Keys typed when the command key is up change nothing.
        send(KeyEventType::keyDown, 14, 0);
        EXPECT_EQ(calls.size(), 2u);
    }
}

// Destroying the listener also drops the stop it had queued, so the pending timer never calls into
// the destroyed object.
TEST_F(CommandModeListenerTest, DroppedListenerSendsNoQueuedStop) {
    make(54);
    send(KeyEventType::flagsChanged, 54, f::command);
    wait(0.3);
    send(KeyEventType::flagsChanged, 54, 0);
    listener.reset();
    wait(0.1);
    EXPECT_EQ(calls, Calls{"start"});
}

}  // namespace
}  // namespace talvex
