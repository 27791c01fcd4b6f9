// The dictation key through the shortcut portal, against the stand-in portal
// on the test session bus: hold to talk, the toggle fallback, and the errors
// that let the next key source be tried.
#include "EventLoop.h"
#include "input/HotkeyListener.h"
#include "portal/PortalStandIn.h"
#include "platform/linux/wayland/PortalKeySource.h"

#include "core/PlatformText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::PortalStandIn;
using testing::processEventsFor;
using testing::processEventsUntil;

// Alt + Space, one of the offered dictation keys.
const KeyCombination kAltSpace{keyCodes::space, keyFlags::option};

// Collects notices and key events through lambdas that capture this, so a Recorder must outlive
// any source built from its options.
struct Recorder {
    std::vector<std::string> notices;
    std::vector<KeyEvent> events;

    // Alt+Space by default; portal replies are waited for up to 5000 ms.
    PortalKeySourceOptions options(KeyCombination combination = kAltSpace) {
        PortalKeySourceOptions o;
        o.combination = combination;
        o.notice = [this](const std::string& text) { notices.push_back(text); };
        o.replyTimeoutMs = 5000;
        return o;
    }
    // Appends every event in arrival order, so tests can compare whole sequences.
    KeySource::Handler handler() {
        return [this](const KeyEvent& event) { events.push_back(event); };
    }
};

TEST(PortalKeySource, ActivatedAndDeactivatedHoldTheHotkeyListenerDown) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    Recorder recorder;
    std::vector<bool> presses;
    HotkeyConfig config;
    config.keyCode = keyCodes::space;
    config.modifiers = {HotkeyModifier::option};
    // The callback gets true on press and false on release; the portal key source is passed in as
    // the listener's last argument.
    HotkeyListener listener(config, [&](bool pressed) { presses.push_back(pressed); }, {}, {},
                            makePortalKeySource(recorder.options()));
    listener.start();

    // Alt+Space reaches the portal as the trigger text "ALT+space".
    EXPECT_EQ(portal.boundTriggers(), QStringList{QStringLiteral("ALT+space")});
    // Starting gives exactly one notice, portalPathLimits.
    ASSERT_EQ(recorder.notices.size(), 1u);
    EXPECT_EQ(recorder.notices[0], platformText::portalPathLimits);

    // press() and release() must each report 1 before the listener is waited on.
    ASSERT_EQ(portal.press(), 1u);
    ASSERT_TRUE(processEventsUntil([&] { return presses.size() == 1; }));
    EXPECT_EQ(presses, std::vector<bool>{true});
    ASSERT_EQ(portal.release(), 1u);
    ASSERT_TRUE(processEventsUntil([&] { return presses.size() == 2; }));
    EXPECT_EQ(presses, (std::vector<bool>{true, false}));

    // A second hold works the same; no toggle notice on a desktop that reports releases.
    portal.press();
    portal.release();
    ASSERT_TRUE(processEventsUntil([&] { return presses.size() == 4; }));
    EXPECT_EQ(presses, (std::vector<bool>{true, false, true, false}));
    // Still only the first notice: when releases arrive, the toggle notice is not given.
    EXPECT_EQ(recorder.notices.size(), 1u);

    // Stopped: the session is closed and later activations reach nobody.
    listener.stop();
    // The wait's result is ignored; the EXPECT on the next line reports a session left open.
    processEventsUntil([&] { return portal.stats().value("shortcutSessions").toUInt() == 0; });
    EXPECT_EQ(portal.stats().value("shortcutSessions").toUInt(), 0u);
    portal.press();
    // After 200 ms, a press made after stop() must not have added to the four presses.
    processEventsFor(200);
    EXPECT_EQ(presses.size(), 4u);
}

TEST(PortalKeySource, WithoutDeactivatedEachActivationToggles) {
    PortalStandIn portal;
    // With "no-deactivated", the portal sends activations but never a deactivation.
    ASSERT_TRUE(portal.start({"--shortcuts", "no-deactivated"}));
    Recorder recorder;
    auto source = makePortalKeySource(recorder.options());
    source->start({kAltSpace}, recorder.handler());

    auto types = [&] {
        std::vector<KeyEventType> out;
        for (const KeyEvent& e : recorder.events) out.push_back(e.type);
        return out;
    };
    portal.press();
    portal.release();  // the desktop stays silent
    ASSERT_TRUE(processEventsUntil([&] { return recorder.events.size() == 1; }));
    // The extra 100 ms shows that the silent release produced no keyUp.
    processEventsFor(100);
    EXPECT_EQ(types(), std::vector<KeyEventType>{KeyEventType::keyDown});

    // The second press ends the dictation and says why once.
    for (int i = 0; i < 3; ++i) portal.press();
    ASSERT_TRUE(processEventsUntil([&] { return recorder.events.size() == 4; }));
    EXPECT_EQ(types(), (std::vector<KeyEventType>{KeyEventType::keyDown, KeyEventType::keyUp, KeyEventType::keyDown,
                                                  KeyEventType::keyUp}));
    // Events made up by the toggle fallback carry the configured key code and the option flag.
    for (const KeyEvent& e : recorder.events) {
        EXPECT_EQ(e.keyCode, keyCodes::space);
        EXPECT_EQ(e.flags, keyFlags::option);
    }
    // Two notices after three toggled presses: portalPathLimits from start, then the toggle notice
    // only once.
    ASSERT_EQ(recorder.notices.size(), 2u);
    EXPECT_EQ(recorder.notices[1], platformText::portalToggleNotice);
    source->stop();
}

TEST(PortalKeySource, SessionEndedByTheDesktopReleasesAHeldKeyAndSaysSo) {
    PortalStandIn portal;
    ASSERT_TRUE(portal.start());
    Recorder recorder;
    auto source = makePortalKeySource(recorder.options());
    source->start({kAltSpace}, recorder.handler());
    portal.press();
    ASSERT_TRUE(processEventsUntil([&] { return recorder.events.size() == 1; }));

    // Exactly one session is ended by the portal side.
    ASSERT_EQ(portal.endShortcutSessions(), 1u);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.events.size() == 2; }));
    EXPECT_EQ(recorder.events[1].type, KeyEventType::keyUp);  // the dictation does not run on forever
    ASSERT_FALSE(recorder.notices.empty());
    EXPECT_EQ(recorder.notices.back(), platformText::portalSessionClosed);
    source->stop();
}

TEST(PortalKeySource, UnavailablePortalThrowsAClearErrorAndLeavesNoSession) {
    struct Case {
        const char* name;
        QStringList standInOptions;  // empty: no portal on the bus at all
        KeyCombination combination;
        std::string_view message;
    };
    const Case cases[] = {
        {"no portal running", {}, kAltSpace, platformText::portalShortcutsMissing},
        {"no GlobalShortcuts", {"--shortcuts", "absent"}, kAltSpace, platformText::portalShortcutsMissing},
        {"binding refused", {"--shortcuts", "refuse"}, kAltSpace, platformText::portalShortcutRefused},
        {"dialog cancelled", {"--shortcuts", "cancel"}, kAltSpace, platformText::portalShortcutRefused},
        {"lone modifier", {"--shortcuts", "ok"}, {keyCodes::leftControl, 0}, platformText::portalLoneModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalStandIn portal;
        // With no options the portal is never started, so nothing answers on the bus.
        if (!c.standInOptions.isEmpty()) {
            ASSERT_TRUE(portal.start(c.standInOptions));
        }
        Recorder recorder;
        auto source = makePortalKeySource(recorder.options(c.combination));
        // Any exception other than PortalUnavailableError propagates and fails the test.
        try {
            source->start({c.combination}, recorder.handler());
            ADD_FAILURE() << "start() should have thrown";
        } catch (const PortalUnavailableError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            // Every case reports kind failedToCreateEventTap and is told apart only by its
            // message.
            EXPECT_EQ(error.kind(), VantorError::Kind::failedToCreateEventTap);
        }
        if (!c.standInOptions.isEmpty()) {
            EXPECT_EQ(portal.stats().value("shortcutSessions").toUInt(), 0u);
            // Retrying (as the listener does every few seconds) never shows a refused dialog again.
            const unsigned asked = portal.stats().value("shortcutsCreated").toUInt();
            // A second start must throw again; the unchanged shortcutsCreated count shows that no
            // new binding request was sent.
            EXPECT_THROW(source->start({c.combination}, recorder.handler()), PortalUnavailableError);
            EXPECT_EQ(portal.stats().value("shortcutsCreated").toUInt(), asked);
            // A press after a failed start must deliver nothing.
            portal.press();
            processEventsFor(100);
        }
        // A failed start and its retry give neither events nor notices, so portalPathLimits
        // appears only after a successful start.
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_TRUE(recorder.notices.empty());
    }
}

}  // namespace
}  // namespace talvex
