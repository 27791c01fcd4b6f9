// Start, retry, reminder and announcements around the hotkey listener.
#include "input/HotkeyListenerSupervisor.h"

#include "KeyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::FakeKeyboard;
using testing::FakeKeySource;
using testing::ManualScheduler;
using Lines = std::vector<std::string>;

// Each supervisor callback is wired to either a log line or a counter, so a test can compare the
// exact order of prints, HUD messages and side calls. Key sources come from a factory that counts
// attempts and hands out a FakeKeySource over one shared FakeKeyboard. Timers run on a
// ManualScheduler that moves only when a test advances it.
class SupervisorTest : public ::testing::Test {
protected:
    SupervisorTest() {
        HotkeyListenerSupervisor::Callbacks cb;
        // These lambdas read the fields when they are called, so a test can change `enabled` or
        // `hotkey` between calls and the supervisor sees the new value.
        cb.isListenerEnabled = [this] { return enabled; };
        cb.hotkey = [this] { return hotkey; };
        cb.onPressStateChange = [this](bool on) { log.push_back(on ? "press:true" : "press:false"); };
        cb.onCancelRecording = [this] { log.push_back("cancel"); };
        cb.showHUD = [this](std::string message, std::string color, std::optional<double> hide) {
            // The hide delay is logged as the first three characters of std::to_string: 0.8
            // becomes "0.800000" and then "0.8", and 5 becomes "5.0". A missing delay logs "none".
            log.push_back("hud:" + message + "|" + color + "|" + (hide ? std::to_string(*hide).substr(0, 3) : "none"));
        };
        // Refreshes are counted rather than logged, so the log comparisons do not depend on how
        // often the menu bar is refreshed.
        cb.updateMenuBarStateAsync = [this] { ++menuRefreshes; };
        cb.startCommandModeListenerIfNeeded = [this] { log.push_back("commandMode"); };
        cb.applyHUDTheme = [this] { log.push_back("theme"); };
        cb.startWakeWordIfEnabled = [this] { log.push_back("wakeWord"); };
        cb.print = [this](const std::string& line) { log.push_back("print:" + line); };
        supervisor = std::make_unique<HotkeyListenerSupervisor>(
            cb,
            [this] {
                // Each factory call is one start attempt. Tests use the count to tell whether a
                // retry tick or a repeated start actually built a new source.
                ++attempts;
                // Every source shares the fixture's keyboard, so a failure armed on it hits
                // whichever source starts next.
                return std::make_unique<FakeKeySource>(keyboard);
            },
            scheduler);
    }
    void failStarts() {
        // The tests re-arm this before each attempt that must fail. An attempt made after nothing
        // was armed succeeds, as the retry test shows.
        keyboard->failNextStart = [] { throw VantorError::failedToCreateEventTap(); };
    }

    bool enabled = true;
    // Key code 59 with no modifiers, which the announcements below name Left Control.
    HotkeyConfig hotkey{59, {}};
    int attempts = 0;
    int menuRefreshes = 0;
    Lines log;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::unique_ptr<HotkeyListenerSupervisor> supervisor;
};

// On success, the command mode listener starts and both hotkey lines print at once. The theme, the
// Ready HUD and the wake word wait for a task scheduled with no delay.
TEST_F(SupervisorTest, SuccessfulStartAnnouncesTheHotkeyInOrder) {
    supervisor->startHotkeyListenerIfPossible();
    EXPECT_TRUE(supervisor->hasListener());
    EXPECT_FALSE(supervisor->hasRetryTimer());
    EXPECT_EQ(menuRefreshes, 1);
    EXPECT_EQ(log, (Lines{"commandMode", "print:Listening for hotkey (Double-press Left Control).",
                          "print:Left Control: hold to record and release to transcribe, or double-press to "
                          "toggle long dictation mode."}));
    // advance(0) runs the tasks due now. Before this call, only the three synchronous entries are
    // in the log.
    scheduler->advance(0);
    // Skips the three synchronous entries already checked above.
    EXPECT_EQ(Lines(log.begin() + 3, log.end()), (Lines{"theme", "hud:Dictation Ready|green|0.8", "wakeWord"}));

    // A second call keeps the running listener.
    supervisor->startHotkeyListenerIfPossible();
    // The factory was still called only once: the running listener is kept and no new source is
    // made.
    EXPECT_EQ(attempts, 1);
}

TEST_F(SupervisorTest, UsageLineFollowsTheKindOfHotkey) {
    // One call per case (a brace-initialised table of these records trips a
    // false GCC 12 warning in optimised builds).
    auto check = [&](std::int64_t keyCode, std::vector<HotkeyModifier> modifiers, const Lines& expected) {
        // Stopping first makes the next start build a listener for the changed hotkey, because a
        // running listener is kept.
        supervisor->stopHotkeyListener();
        log.clear();
        hotkey = HotkeyConfig{keyCode, std::move(modifiers)};
        supervisor->startHotkeyListenerIfPossible();
        // Skips the leading "commandMode" entry. The key code is streamed so a failing case can be
        // identified.
        EXPECT_EQ(Lines(log.begin() + 1, log.end()), expected) << keyCode;
    };
    check(61, {},
          {"print:Listening for hotkey (Double-press Right Alt).",
           "print:Right Alt: hold to record and release to transcribe, or double-press to toggle long "
           "dictation mode."});
    // Adding any modifier to the tap-hold key turns it into a combination. The listen line then
    // names "Shift+Right Alt", and the usage line switches to the hold wording.
    check(61, {HotkeyModifier::shift},
          {"print:Listening for hotkey (Shift+Right Alt).",
           "print:Press and hold to dictate, release to transcribe and paste."});
    // The command modifier is shown as "Super", and modifiers come before the key in the name.
    check(49, {HotkeyModifier::command, HotkeyModifier::shift},
          {"print:Listening for hotkey (Super+Shift+Space).",
           "print:Press and hold to dictate, release to transcribe and paste."});
}

// Fn never reaches the desktop: the listener is not announced as ready, the
// user is told to choose another key, on the terminal and on the HUD.
TEST_F(SupervisorTest, AnFnDictationKeyIsReportedInsteadOfReady) {
    // The Fn report is identical with and without a modifier, so both variants go through the same
    // loop.
    for (const auto& modifiers : {std::vector<HotkeyModifier>{}, std::vector<HotkeyModifier>{HotkeyModifier::shift}}) {
        supervisor->stopHotkeyListener();
        log.clear();
        // Key code 63 is the key the expected text calls Fn.
        hotkey = HotkeyConfig{63, modifiers};
        supervisor->startHotkeyListenerIfPossible();
        scheduler->advance(0);
        // The Fn message takes the place of both the listening print and the Ready HUD. The HUD
        // shows it without the final period, in orange, for 5 seconds.
        EXPECT_EQ(log, (Lines{"commandMode",
                              "print:Fn cannot be read on Linux \u2014 choose another dictation key in Settings.",
                              "theme", "hud:Fn cannot be read on Linux \u2014 choose another dictation key in Settings|orange|5.0",
                              "wakeWord"}))
            << modifiers.size();
    }
}

// The first failure prints the reason and a reminder, arms the retry timer and schedules a
// 2-second orange HUD. Later failures stay silent until a start succeeds, which drops the timer
// and clears the reminder flag.
TEST_F(SupervisorTest, FailureRemindsOnceAndRetriesUntilTheListenerStarts) {
    failStarts();
    supervisor->startHotkeyListenerIfPossible();
    EXPECT_FALSE(supervisor->hasListener());
    EXPECT_TRUE(supervisor->hasRetryTimer());
    EXPECT_TRUE(supervisor->hasShownHotkeyPermissionReminder());
    // The prints are synchronous, but the HUD appears only once the scheduler runs.
    scheduler->advance(0);
    EXPECT_EQ(log, (Lines{"print:Hotkey listener unavailable: Failed to create global keyboard listener. Talvex "
                          "needs an X11 session with the XInput2 extension.",
                          "print:Check the X11 session and keep the app open. Retrying automatically...",
                          "hud:Keyboard Listener Unavailable|orange|2.0"}));

    // The next tick fails again: no second reminder, the timer goes on.
    failStarts();
    // 1.9 s is just short of the 2-second retry, so no new attempt is made yet. The next 0.1 s
    // reaches the retry and makes the second attempt.
    scheduler->advance(1.9);
    EXPECT_EQ(attempts, 1);
    scheduler->advance(0.1);
    EXPECT_EQ(attempts, 2);
    // No new lines appear, because the reminder is shown only once per run of failures.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_TRUE(supervisor->hasRetryTimer());

    // Then it becomes possible.
    scheduler->advance(2.0);
    // Nothing was armed this time, so the third attempt, 2 s after the second, succeeds.
    EXPECT_EQ(attempts, 3);
    EXPECT_TRUE(supervisor->hasListener());
    EXPECT_FALSE(supervisor->hasRetryTimer());
    // Success clears the reminder flag, so a later run of failures reminds again.
    EXPECT_FALSE(supervisor->hasShownHotkeyPermissionReminder());
    // With no timer left, advancing time makes no more attempts. The last entry is the wake word
    // step of the success announcement.
    scheduler->advance(10.0);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(log.back(), "wakeWord");
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(SupervisorTest, BusyCombinationIsExplained) {
    // A busy-combination error is explained in its own words instead of with the X11 session hint.
    keyboard->failNextStart = [] { throw KeyCombinationBusyError(); };
    hotkey = {49, {HotkeyModifier::command}};
    supervisor->startHotkeyListenerIfPossible();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0],
              "print:Hotkey listener unavailable: Failed to create global keyboard listener. Another application "
              "already uses this key combination.");
}

TEST_F(SupervisorTest, DisabledListenerIsNotStartedAndStopsRetrying) {
    enabled = false;
    supervisor->startHotkeyListenerIfPossible();
    EXPECT_EQ(attempts, 0);
    // A disabled listener still triggers one menu bar refresh, but no source is made and no timer
    // is armed.
    EXPECT_EQ(menuRefreshes, 1);
    EXPECT_FALSE(supervisor->hasRetryTimer());

    enabled = true;
    failStarts();
    supervisor->startHotkeyListenerIfPossible();
    ASSERT_TRUE(supervisor->hasRetryTimer());
    // The flag changes between ticks. The next tick sees it, makes no attempt and drops the timer.
    enabled = false;  // paused while retrying
    scheduler->advance(2.0);
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(supervisor->hasRetryTimer());
}

TEST_F(SupervisorTest, StopDropsListenerTimerAndReminder) {
    failStarts();
    supervisor->startHotkeyListenerIfPossible();
    // Stopping during the retry run cancels the timer and clears the reminder flag, so the 5
    // seconds below bring no attempt.
    supervisor->stopHotkeyListener();
    EXPECT_FALSE(supervisor->hasRetryTimer());
    EXPECT_FALSE(supervisor->hasShownHotkeyPermissionReminder());
    scheduler->advance(5.0);
    EXPECT_EQ(attempts, 1);

    // A new failure reminds again.
    failStarts();
    log.clear();
    supervisor->startHotkeyListenerIfPossible();
    // Exactly two lines, the reason and the reminder, because stop cleared the flag. The HUD waits
    // for a scheduler advance that never comes here.
    EXPECT_EQ(log.size(), 2u);

    // A running listener is stopped and its keys no longer reach the service.
    supervisor->stopHotkeyListener();
    // Nothing is armed, so this start succeeds.
    supervisor->startHotkeyListenerIfPossible();
    ASSERT_TRUE(supervisor->hasListener());
    supervisor->stopHotkeyListener();
    EXPECT_FALSE(supervisor->hasListener());
    // FakeKeyboard's running flag shows that the source itself was stopped, not only the
    // supervisor's handle on it.
    EXPECT_FALSE(keyboard->running);
}

TEST_F(SupervisorTest, ListenerReportsToTheServiceHandlers) {
    supervisor->startHotkeyListenerIfPossible();
    // Flushes the ready announcements so the log holds only the handler calls.
    scheduler->advance(0);
    log.clear();
    auto send = [&](KeyEventType type, int code, KeyFlags flags) {
        // Each event is stamped with scheduler time, which the listener uses to time holds.
        keyboard->send({type, code, flags, scheduler->now()});
    };
    send(KeyEventType::flagsChanged, 59, keyFlags::control);
    // 0.3 s is past the hold threshold (the listener tests show a hold starting between 0.17 and
    // 0.19 s), so "press:true" has already been logged.
    scheduler->advance(0.3);
    // A non-modifier key going down while control is held cancels the hold recording, and the
    // release that follows reports nothing.
    send(KeyEventType::keyDown, 8, keyFlags::control);
    send(KeyEventType::flagsChanged, 59, 0);
    EXPECT_EQ(log, (Lines{"press:true", "cancel"}));
}

}  // namespace
}  // namespace talvex

namespace talvex {
namespace {

// With no source factory of its own the supervisor asks the key source chooser:
// why sources were passed over is told once per run of failures (not at every
// 2-second retry), and the source that started is named.
TEST(SupervisorWithChooser, NamesTheChosenSourceAndToldFailuresOnce) {
    std::vector<std::string> lines;
    std::vector<KeySourceChoice> choices;
    HotkeyListenerSupervisor::Callbacks cb;
    cb.hotkey = [] { return HotkeyConfig{59, {}}; };
    // The backend setting is given as text, and "auto" lets the chooser pick candidates from the
    // session facts below.
    cb.keyboardBackend = [] { return std::string("auto"); };
    cb.onKeySourceChosen = [&](const KeySourceChoice& c) { choices.push_back(c); };
    cb.print = [&](const std::string& line) { lines.push_back(line); };
    auto scheduler = std::make_shared<testing::ManualScheduler>();
    // An empty factory makes the supervisor fall back to the chooser with the makers set below.
    HotkeyListenerSupervisor supervisor(cb, {}, scheduler);

    bool portalWorks = false;
    auto keyboard = std::make_shared<testing::FakeKeyboard>();
    KeySourceMakers makers;
    // A Wayland session with no X11 display and unreadable devices leaves the portal as the only
    // source that can be started.
    makers.wayland = [] { return true; };
    makers.x11Display = [] { return false; };
    // The reason written into problem later shows up in the printed lines.
    makers.evdevReadable = [](std::string* problem) {
        *problem = "no access";
        return false;
    };
    makers.portal = [&](const HotkeyConfig&, std::function<void(const std::string&)>) -> std::unique_ptr<KeySource> {
        // While portalWorks is false, each attempt arms a throw on the shared keyboard, so that
        // portal source fails to start.
        if (!portalWorks) keyboard->failNextStart = [] { throw std::runtime_error("portal refused"); };
        return std::make_unique<testing::FakeKeySource>(keyboard);
    };
    supervisor.setKeySourceMakers(makers);

    // Counts how many printed lines contain part.
    auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    supervisor.startHotkeyListenerIfPossible();
    EXPECT_FALSE(supervisor.hasListener());
    // Three retry intervals after the first attempt give four attempts, each reporting one choice.
    scheduler->advance(HotkeyListenerSupervisor::retryInterval * 3);
    EXPECT_EQ(choices.size(), 4u);
    // Across four failed attempts, each reason is printed only once.
    EXPECT_EQ(count("portal refused"), 1);
    EXPECT_EQ(count("no access"), 1);

    portalWorks = true;
    // One more interval later the portal starts, and the supervisor now holds a listener.
    scheduler->advance(HotkeyListenerSupervisor::retryInterval);
    ASSERT_TRUE(supervisor.hasListener());
    ASSERT_FALSE(choices.empty());
    EXPECT_TRUE(choices.back().started);
    EXPECT_EQ(choices.back().kind, KeySourceKind::portal);
    EXPECT_EQ(count("[Hotkey] Reading the keyboard through portal."), 1);
}

}  // namespace
}  // namespace talvex
