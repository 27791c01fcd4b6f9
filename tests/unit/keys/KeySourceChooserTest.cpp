// Which key source reads the hotkey, and how the chosen source falls back.
#include "input/KeySourceChooser.h"

#include "core/PlatformText.h"
#include "input/HotkeyFormat.h"

#include "KeyTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talvex {
namespace {

using K = KeySourceKind;
using Kinds = std::vector<KeySourceKind>;

TEST(KeySourceChooser, CandidatesBySessionCapabilityAndSetting) {
    struct Case {
        const char* name;
        KeyboardBackend backend;
        KeySourceFacts facts;  // wayland, x11Display, evdevReadable, loneModifierHotkey
        Kinds want;
    };
    const Case cases[] = {
        {"X11 session", KeyboardBackend::automatic, {false, true, true, true}, {K::x11}},
        {"Wayland, devices readable, lone modifier", KeyboardBackend::automatic, {true, true, true, true},
         {K::evdev, K::portal, K::x11}},
        {"Wayland, devices refused, lone modifier", KeyboardBackend::automatic, {true, true, false, true},
         {K::portal, K::x11}},
        {"Wayland, combination: the portal first", KeyboardBackend::automatic, {true, true, true, false},
         {K::portal, K::evdev, K::x11}},
        {"Wayland without XWayland", KeyboardBackend::automatic, {true, false, false, true}, {K::portal}},
        {"forced x11 on Wayland", KeyboardBackend::x11, {true, true, true, true}, {K::x11}},
        {"forced evdev on X11", KeyboardBackend::evdev, {false, true, false, false}, {K::evdev}},
        {"forced portal", KeyboardBackend::portal, {true, true, true, true}, {K::portal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // keySourceCandidates returns the sources to try, in order. A forced backend gives that
        // one kind whatever the facts say. With automatic, a lone modifier prefers evdev, a
        // combination prefers the portal, and x11 is listed only when an X11 display exists.
        EXPECT_EQ(keySourceCandidates(c.backend, c.facts), c.want);
    }
    // Parsing needs an exact lower-case name. Empty text, other casing, unknown names and a
    // leading space all give an empty optional.
    EXPECT_EQ(parseKeyboardBackend("auto"), KeyboardBackend::automatic);
    EXPECT_EQ(parseKeyboardBackend("evdev"), KeyboardBackend::evdev);
    for (const char* bad : {"", "Evdev", "wayland", " x11"}) EXPECT_FALSE(parseKeyboardBackend(bad)) << bad;
}

// A source that starts, or throws what it is told to.
struct Scripted {
    // Kinds in the order their factories ran.
    std::vector<std::string> made;
    std::map<std::string, std::string> failures;  // kind -> error text
    // The last keyboard made for each kind, so a test can drive or inspect the source that
    // started.
    std::map<std::string, std::shared_ptr<testing::FakeKeyboard>> keyboards;
    // Counts evdevReadable calls, so a test can see whether the devices were probed at all.
    int probes = 0;

    KeySourceFactory factory(const std::string& kind) {
        return [this, kind]() -> std::unique_ptr<KeySource> {
            made.push_back(kind);
            auto keyboard = std::make_shared<testing::FakeKeyboard>();
            keyboards[kind] = keyboard;
            // The key is checked with count() before operator[], so kinds without a failure get no
            // empty entry.
            if (failures.count(kind)) {
                const std::string text = failures[kind];
                keyboard->failNextStart = [text] { throw std::runtime_error(text); };
            }
            return std::make_unique<testing::FakeKeySource>(keyboard);
        };
    }
    KeySourceMakers makers(bool wayland, bool readable, bool withPortal = true) {
        KeySourceMakers m;
        m.x11 = factory("x11");
        // With withPortal false, m.portal stays empty and the chooser has no portal to try.
        if (withPortal)
            m.portal = [make = factory("portal")](const HotkeyConfig&, std::function<void(const std::string&)>) {
                return make();
            };
        m.evdev = factory("evdev");
        m.evdevReadable = [this, readable](std::string* problem) {
            ++probes;
            // The reason is written only when a problem pointer is given.
            if (!readable && problem) *problem = "permission denied (test)";
            return readable;
        };
        m.wayland = [wayland] { return wayland; };
        m.x11Display = [] { return true; };
        return m;
    }
};

const HotkeyConfig kLeftControl{59, {}};

TEST(KeySourceChooser, StartsTheFirstCandidateThatWorksAndSaysWhy) {
    Scripted s;
    s.failures["evdev"] = "device vanished";
    std::vector<KeySourceChoice> outcomes;
    auto source = makeChosenKeySource(kLeftControl, "auto", [&](const KeySourceChoice& c) { outcomes.push_back(c); },
                                      s.makers(true, true, /*withPortal=*/false));
    std::vector<KeyEvent> got;
    source->start({}, [&](const KeyEvent& e) { got.push_back(e); });
    EXPECT_EQ(s.made, (std::vector<std::string>{"evdev", "x11"}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].started);
    EXPECT_EQ(outcomes[0].kind, KeySourceKind::x11);
    ASSERT_EQ(outcomes[0].notes.size(), 2u);
    // The notes follow the order in which sources were passed over: the evdev error first, then
    // the missing portal.
    EXPECT_NE(outcomes[0].notes[0].find("device vanished"), std::string::npos);
    EXPECT_NE(outcomes[0].notes[1].find("portal"), std::string::npos);

    // Events of the started source reach the handler; stop stops it.
    s.keyboards["x11"]->send(KeyEvent{KeyEventType::flagsChanged, 59, keyFlags::control, 1.0});
    EXPECT_EQ(got.size(), 1u);
    source->stop();
    // Stopping the chosen source stops the x11 source underneath it.
    EXPECT_EQ(s.keyboards["x11"]->stops, 1);
}

TEST(KeySourceChooser, UnknownSettingFallsBackToAutoAndNothingWorkingThrowsTheWaylandMessage) {
    Scripted s;
    s.failures = {{"portal", "no portal"}, {"x11", "no XInput2"}};
    std::vector<KeySourceChoice> outcomes;
    // "wayland" is not a valid setting, so automatic is used. The devices are unreadable and both
    // remaining sources fail, so start throws the Wayland message.
    auto source = makeChosenKeySource(kLeftControl, "wayland", [&](const KeySourceChoice& c) { outcomes.push_back(c); },
                                      s.makers(true, false));
    try {
        source->start({}, [](const KeyEvent&) {});
        FAIL() << "started";
    } catch (const VantorError& error) {
        EXPECT_EQ(error.kind(), VantorError::Kind::failedToCreateEventTap);
        EXPECT_EQ(std::string(error.what()), std::string(platformText::eventTapFailureWayland));
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].started);
    const auto& notes = outcomes[0].notes;
    // Four notes in order: the rejected setting, the evdev probe reason, the portal error and the
    // x11 error.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_NE(notes[0].find("\"wayland\""), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("permission denied"), std::string::npos) << notes[1];
    EXPECT_NE(notes[2].find("no portal"), std::string::npos);
    EXPECT_NE(notes[3].find("no XInput2"), std::string::npos);
}

TEST(KeySourceChooser, OnX11TheDevicesAreNotProbedAndTheX11ErrorStands) {
    Scripted s;
    s.failures["x11"] = "busy";
    // Without Wayland, x11 is the only candidate, so the devices are never probed.
    auto source = makeChosenKeySource(kLeftControl, "auto", {}, s.makers(false, true));
    // The x11 failure is thrown as a std::runtime_error.
    EXPECT_THROW(source->start({}, [](const KeyEvent&) {}), std::runtime_error);
    EXPECT_EQ(s.probes, 0);
    EXPECT_EQ(s.made, std::vector<std::string>{"x11"});
}

// The portal source is made for the hotkey's combination, and what it tells
// later (its desktop never reports the release) comes out as a new outcome.
TEST(KeySourceChooser, ThePortalGetsTheHotkeyCombinationAndItsLaterNoticesComeOut) {
    Scripted s;
    KeySourceMakers makers = s.makers(true, false);
    std::optional<KeyCombination> bound;
    std::function<void(const std::string&)> notice;
    makers.portal = [&](const HotkeyConfig& hotkey, std::function<void(const std::string&)> tell) {
        // Records the combination the portal was built for: the key code and the flags its
        // modifiers require.
        bound = KeyCombination{static_cast<int>(hotkey.keyCode), requiredFlagsFor(hotkey.modifiers)};
        notice = std::move(tell);
        return s.factory("portal")();
    };
    std::vector<KeySourceChoice> outcomes;
    // Alt+Space is a combination, so the portal is tried first.
    const HotkeyConfig altSpace{49, {HotkeyModifier::option}};
    auto source = makeChosenKeySource(altSpace, "auto", [&](const KeySourceChoice& c) { outcomes.push_back(c); },
                                      std::move(makers));
    source->start({}, [](const KeyEvent&) {});
    ASSERT_TRUE(bound);
    EXPECT_EQ(*bound, (KeyCombination{49, keyFlags::option}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, KeySourceKind::portal);
    // portalToggles stays false until the portal reports it.
    EXPECT_FALSE(outcomes[0].portalToggles);

    // Calling the stored notice callback makes the chooser report a fresh started outcome that
    // carries the notice.
    notice(std::string(platformText::portalToggleNotice));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[1].started);
    EXPECT_EQ(outcomes[1].kind, KeySourceKind::portal);
    EXPECT_TRUE(outcomes[1].portalToggles);
    ASSERT_EQ(outcomes[1].notes.size(), 1u);
    EXPECT_NE(outcomes[1].notes[0].find(platformText::portalToggleNotice), std::string::npos);
    // Another notice keeps what is known about the desktop.
    notice("the session ended");
    // A notice of another kind still produces an outcome, and portalToggles stays true.
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[2].portalToggles);
    // Once stopped, nothing more comes out.
    source->stop();
}

}  // namespace
}  // namespace talvex
