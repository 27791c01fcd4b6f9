// The HUD's decisions — indicator, animation timers, show token, auto-hide,
// correction prompt, dragging and placement — on a surface that records what
// it is told, without a display.
#include "hud/SystemPalette.h"
#include "hud/VisualCueHUD.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace talvex {
namespace {

using testing::processEventsFor;
using testing::processEventsUntil;

// One recorded call to fade: the target alpha, the duration and the completion the test may run
// later.
struct Fade {
    double alpha;
    double seconds;
    std::function<void()> done;
};

// Records every call instead of drawing. The label width is 7 points per byte of text, so panel
// sizes in the tests come out as exact numbers.
class FakeSurface : public HudSurface {
public:
    double labelWidth(const std::string& text) override { return 7.0 * double(text.size()); }
    std::optional<hud::Rect> mainVisibleFrame() override { return visible; }
    std::vector<hud::Rect> screenFrames() override { return screens; }
    // The origin is read back from the last geometry set, so a test can move the panel by editing
    // geometry.
    [[nodiscard]] hud::Point origin() const override { return {geometry.x, geometry.y}; }
    // Every theme application is appended, so a test can check both that one arrived and which one
    // came last.
    void setTheme(const hud::Backing& b) override { backings.push_back(b); }
    void setContent(const std::string& m, const RGBA& c, hud::HudIndicator i) override {
        message = m;
        color = c;
        indicator = i;
    }
    void setButtonsVisible(bool v) override { buttonsVisible = v; }
    // The heights are discarded; only the number of waveform frames drawn is counted, to tell a
    // running animation from a stopped one.
    void setBarHeights(const std::array<double, hud::kBarCount>&) override { ++barFrames; }
    void setGeometry(const hud::Rect& frame) override { geometry = frame; }
    void setAcceptsMouse(bool a) override { acceptsMouse = a; }
    void orderFront() override { front = true; }
    void orderOut() override { front = false; }
    [[nodiscard]] bool isOrderedFront() const override { return front; }
    // The third argument is ignored. Fades pile up in order, and none completes until a test runs
    // its callback.
    void fade(double alpha, double seconds, bool, std::function<void()> done) override {
        fades.push_back({alpha, seconds, std::move(done)});
    }

    // Completes the latest fade, as the animation would.
    void finishLastFade() {
        ASSERT_FALSE(fades.empty());
        // A fade started without a completion finishes silently.
        if (auto done = fades.back().done) done();
    }
    // True only when the most recent fade targets zero alpha, that is, when a fade-out was the
    // last fade started.
    [[nodiscard]] bool lastFadeIsOut() const { return !fades.empty() && fades.back().alpha == 0.0; }

    std::optional<hud::Rect> visible = hud::Rect{0, 0, 1280, 800};
    // One screen matching the visible frame; the placement tests shrink only visible.
    std::vector<hud::Rect> screens{{0, 0, 1280, 800}};
    std::vector<hud::Backing> backings;
    std::string message;
    RGBA color;
    hud::HudIndicator indicator = hud::HudIndicator::plain;
    bool buttonsVisible = false;
    int barFrames = 0;
    hud::Rect geometry;
    bool acceptsMouse = false;
    bool front = false;
    std::vector<Fade> fades;
};

// The factory sets surface when the HUD calls it. Tests that may check before the first queued
// call ran guard against a null surface.
class VisualCueHUDTest : public ::testing::Test {
protected:
    VisualCueHUDTest()
        : hud([this] {
              auto s = std::make_unique<FakeSurface>();
              surface = s.get();
              return s;
          }) {}

    // show() always goes through the main queue.
    void showAndWait(const std::string& message, RGBA color = SystemPalette::blue(),
                     std::optional<double> autoHide = std::nullopt) {
        // The token counts applied shows. Waiting for exactly one more means this show, not an
        // earlier queued one, has reached the surface.
        const int token = hud.showToken();
        hud.show(message, color, autoHide);
        ASSERT_TRUE(processEventsUntil([&] { return hud.showToken() == token + 1; }));
    }

    FakeSurface* surface = nullptr;
    VisualCueHUD hud;
};

TEST_F(VisualCueHUDTest, EachMessageKindGetsItsIndicator) {
    showAndWait("Listening", SystemPalette::red());
    // This message and colour get the recording indicator and a waveform at 33 ms per frame, about
    // 30 Hz, with no pulse.
    EXPECT_EQ(surface->indicator, hud::HudIndicator::recording);
    EXPECT_TRUE(hud.isWaveformRunning());
    EXPECT_FALSE(hud.isPulseRunning());
    EXPECT_EQ(hud.waveformIntervalMs(), 33);
    // Frames are counted before the wait; a later count above this one shows the timer is still
    // firing.
    const int frames = surface->barFrames;
    processEventsFor(250);
    EXPECT_GT(surface->barFrames, frames) << "the waveform must keep moving";

    showAndWait("Transcribing with Gemini\u2026", SystemPalette::purple());
    // The processing indicator runs the waveform and the pulse together.
    EXPECT_EQ(surface->indicator, hud::HudIndicator::processing);
    EXPECT_TRUE(hud.isWaveformRunning());
    EXPECT_TRUE(hud.isPulseRunning());
    // The pulse drives the level between −25 and −8 dB.
    processEventsFor(300);
    // The bounds allow 0.01 dB of slack for float rounding.
    EXPECT_GE(hud.currentAudioLevel(), -25.01f);
    EXPECT_LE(hud.currentAudioLevel(), -7.99f);

    // A recording after processing follows the real input level again.
    showAndWait("Listening", SystemPalette::red());
    EXPECT_FALSE(hud.isPulseRunning());
    // With the pulse stopped, an injected level survives 150 ms untouched. While processing, the
    // pulse would overwrite it.
    hud.setCurrentAudioLevel(-42);
    processEventsFor(150);
    EXPECT_EQ(hud.currentAudioLevel(), -42);

    showAndWait("Copied from History", SystemPalette::green());
    // A plain message stops both timers and shows the colour it was given.
    EXPECT_EQ(surface->indicator, hud::HudIndicator::plain);
    EXPECT_EQ(surface->color, SystemPalette::green());
    EXPECT_FALSE(hud.isWaveformRunning());
    EXPECT_FALSE(hud.isPulseRunning());
    EXPECT_EQ(surface->message, "Copied from History");
}

TEST_F(VisualCueHUDTest, AShowDuringTheFadeOutKeepsThePanelUp) {
    showAndWait("Listening");
    hud.hide();
    // The test waits for a fade-out to appear among the recorded fades before taking its
    // completion.
    ASSERT_TRUE(processEventsUntil([&] { return surface->lastFadeIsOut(); }));
    auto fadeOutDone = surface->fades.back().done;
    EXPECT_FALSE(hud.isWaveformRunning()) << "hiding stops the animation";

    showAndWait("Inserted \u2022 0.8s", SystemPalette::green());
    fadeOutDone();  // the old fade-out finishes after the new show
    // The stale completion must see the newer show and leave the panel in front.
    EXPECT_TRUE(surface->front);
    EXPECT_TRUE(hud.isShown());

    // Without a newer show the fade-out orders the panel out.
    hud.hide();
    ASSERT_TRUE(processEventsUntil([&] { return surface->lastFadeIsOut(); }));
    // Completing the newest fade, with no show after it, orders the panel out and stops it taking
    // clicks.
    surface->finishLastFade();
    EXPECT_FALSE(surface->front);
    EXPECT_FALSE(surface->acceptsMouse);
}

TEST_F(VisualCueHUDTest, AutoHideFiresOnlyForTheMessageThatAskedForIt) {
    // With a 0.05 s auto-hide, the fade-out starts by itself shortly after the show.
    showAndWait("Command applied", SystemPalette::green(), 0.05);
    EXPECT_TRUE(hud.isAutoHidePending());
    ASSERT_TRUE(processEventsUntil([&] { return surface->lastFadeIsOut(); }));
    surface->finishLastFade();
    EXPECT_FALSE(surface->front);

    // A later message without auto-hide cancels the earlier one's timer.
    showAndWait("Command applied", SystemPalette::green(), 0.05);
    showAndWait("Listening", SystemPalette::red());
    EXPECT_FALSE(hud.isAutoHidePending());
    processEventsFor(200);
    EXPECT_FALSE(surface->lastFadeIsOut());
    EXPECT_TRUE(surface->front);
}

TEST_F(VisualCueHUDTest, ShowFromAnyThreadRunsOnTheMainThreadInOrder) {
    // Both calls come from one worker without waiting. The main queue must apply them in call
    // order, so the last message wins.
    std::thread worker([&] {
        hud.show("Processing", SystemPalette::orange(), std::nullopt);
        hud.show("Transcription failed", SystemPalette::red(), 2.0);
    });
    worker.join();
    // Token 2 means both queued shows ran. The second show's 2 s auto-hide stays pending.
    ASSERT_TRUE(processEventsUntil([&] { return hud.showToken() == 2; }));
    EXPECT_EQ(surface->message, "Transcription failed");
    EXPECT_EQ(surface->indicator, hud::HudIndicator::plain);
    EXPECT_TRUE(hud.isAutoHidePending());
}

TEST_F(VisualCueHUDTest, PanelIsSizedAndPlacedForEachMessage) {
    showAndWait("x");
    // One "x" is 7 points wide, yet the panel is 180 wide, centred at (1280 − 180) / 2 = 550. Its
    // y is 800 − 185 − 46 = 569, so the 46-point panel ends 185 points above the bottom.
    EXPECT_EQ(surface->geometry, (hud::Rect{550, 800 - 185 - 46, 180, 46}));
    EXPECT_FALSE(surface->buttonsVisible);
    EXPECT_FALSE(surface->acceptsMouse) << "ordinary messages let clicks through";

    const std::string longText(40, 'w');  // 280 points in the fake font
    showAndWait(longText);
    // 280 points of text plus 70 gives 350, centred at x = (1280 − 350) / 2 = 465.
    EXPECT_EQ(surface->geometry.width, 280 + 70);
    EXPECT_EQ(surface->geometry.x, (1280 - 350) / 2);

    // Longer than the screen is wide: the panel stays on the screen.
    surface->visible = hud::Rect{0, 0, 800, 600};
    showAndWait(std::string(300, 'w'));
    // 300 × 7 = 2100 points is clamped to 800 − 40 = 760, leaving 20 on each side; y is 600 − 185
    // − 46 = 369.
    EXPECT_EQ(surface->geometry, (hud::Rect{20, 600 - 185 - 46, 760, 46}));
}

TEST_F(VisualCueHUDTest, CorrectionPromptAnswersOnceAndHides) {
    std::vector<bool> answers;
    // The prompt reaches the surface through the event loop, so the test waits until the buttons
    // appear.
    hud.showCorrectionPrompt("teh", "the", [&](bool yes) { answers.push_back(yes); });
    ASSERT_TRUE(processEventsUntil([&] { return surface && surface->buttonsVisible; }));
    const std::string prompt = "Add 'teh' \u2192 'the' as a correction?";
    EXPECT_EQ(surface->message, prompt);
    EXPECT_EQ(surface->color, SystemPalette::orange());
    EXPECT_TRUE(surface->acceptsMouse);
    EXPECT_TRUE(hud.isAutoHidePending());
    // The width is checked against the shared sizing helper with the button flag set. It uses the
    // fake's 7 points per byte over the whole prompt, the multi-byte arrow included.
    EXPECT_EQ(surface->geometry.width, hud::panelWidth(7.0 * double(prompt.size()), true, hud::HudIndicator::plain));

    // Calls the surface's answer hook as a click on the Yes button would.
    surface->onAnswer(true);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_FALSE(surface->buttonsVisible);
    EXPECT_FALSE(hud.isCorrectionPending());
    // Answering hides at once: the buttons go away and a fade-out is the last recorded fade.
    EXPECT_TRUE(surface->lastFadeIsOut());
    surface->onAnswer(true);  // a second click after the answer does nothing
    EXPECT_EQ(answers.size(), 1u);

    hud.showCorrectionPrompt("recieve", "receive", [&](bool yes) { answers.push_back(yes); });
    ASSERT_TRUE(processEventsUntil([&] { return surface && surface->buttonsVisible; }));
    // The new prompt carries a new callback; answering No appends false.
    surface->onAnswer(false);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST_F(VisualCueHUDTest, PromptReplacedOrHiddenWithoutAnswerDoesNotCallBack) {
    int calls = 0;
    hud.showCorrectionPrompt("teh", "the", [&](bool) { ++calls; });
    ASSERT_TRUE(processEventsUntil([&] { return surface && surface->buttonsVisible; }));
    // Replacing the prompt with an ordinary message drops the callback without calling it.
    showAndWait("Listening", SystemPalette::red());
    EXPECT_FALSE(surface->buttonsVisible) << "a new message hides the buttons";
    EXPECT_FALSE(surface->acceptsMouse);
    hud.hide();
    ASSERT_TRUE(processEventsUntil([&] { return surface->lastFadeIsOut(); }));
    surface->finishLastFade();
    // Neither the replacement nor the hide counts as an answer.
    EXPECT_EQ(calls, 0);
}

TEST_F(VisualCueHUDTest, DraggedOriginIsReportedAndUsedFromTheNextShowOn) {
    std::vector<std::array<double, 2>> reported;
    // A zero origin with a callback that receives every dragged position.
    hud.configure({0, 0}, false, [&](std::array<double, 2> p) { reported.push_back(p); });
    hud.showCorrectionPrompt("teh", "the", [](bool) {});
    ASSERT_TRUE(processEventsUntil([&] { return surface && surface->buttonsVisible; }));

    // Geometry is edited first because the fake reports origin() from it, as the real panel would
    // after a drag.
    surface->geometry.x = 140;
    surface->geometry.y = 90;
    // The report arrives synchronously, as the assertion right after this call shows.
    surface->onPositionChanged({140, 90});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (std::array<double, 2>{140, 90}));
    // Answering dismisses the prompt, so the next show is an ordinary message.
    surface->onAnswer(false);

    showAndWait("Inserted \u2022 1.0s", SystemPalette::green());
    // The dragged origin replaces the centred placement for later messages.
    EXPECT_EQ(surface->geometry.x, 140);
    EXPECT_EQ(surface->geometry.y, 90);
}

TEST(VisualCueHUDStartup, SavedPositionAndResourceEfficientModeApplyAfterARestart) {
    FakeSurface* surface = nullptr;
    VisualCueHUD hud([&] {
        auto s = std::make_unique<FakeSurface>();
        surface = s.get();
        return s;
    });
    // A saved origin and resource-efficient mode are given before the first show, with no position
    // callback.
    hud.configure({140, 90}, true, nullptr);
    EXPECT_TRUE(hud.resourceEfficientMode());
    hud.show("Listening", SystemPalette::red());
    ASSERT_TRUE(processEventsUntil([&] { return hud.showToken() == 1; }));
    EXPECT_EQ(surface->geometry.x, 140);
    EXPECT_EQ(surface->geometry.y, 90);
    EXPECT_EQ(hud.waveformIntervalMs(), 100) << "resource-efficient mode animates at 10 Hz";

    hud.setResourceEfficientMode(false);
    // Leaving the mode changes the interval at once, without another show.
    EXPECT_EQ(hud.waveformIntervalMs(), 33);
}

TEST(VisualCueHUDThemes, ThemeReachesTheSurfaceBeforeAndAfterItExists) {
    FakeSurface* surface = nullptr;
    VisualCueHUD hud([&] {
        auto s = std::make_unique<FakeSurface>();
        surface = s.get();
        return s;
    });
    EXPECT_EQ(hud.currentTheme().name, HUDTheme::themes().front().name) << "the HUD starts with the first theme";
    // Applied before the first show; the theme must still reach the surface once the surface is
    // created.
    hud.applyTheme(HUDTheme::forIndex(2));
    hud.show("Ready", SystemPalette::green());
    ASSERT_TRUE(processEventsUntil([&] { return hud.showToken() == 1; }));
    ASSERT_FALSE(surface->backings.empty());
    // The backing is derived from the theme through hud::backingFor, so the fill colours are
    // compared through that helper.
    EXPECT_EQ(surface->backings.back().fill, hud::backingFor(HUDTheme::forIndex(2)).fill);

    hud.applyTheme(HUDTheme::forIndex(1));
    // With the surface in place, a new theme reaches it at once, without waiting on the event
    // loop.
    EXPECT_EQ(surface->backings.back().fill, hud::backingFor(HUDTheme::forIndex(1)).fill);
    EXPECT_EQ(surface->backings.back().text, HUDTheme::forIndex(1).textColor);
}

TEST(VisualCueHUDHeadless, WithoutASurfaceNothingHappens) {
    // A factory that returns null models a system with no display.
    VisualCueHUD hud([] { return std::unique_ptr<HudSurface>(); });
    hud.show("Listening", SystemPalette::red());
    // The callback fails the test if any path answers a prompt that could not be shown.
    hud.showCorrectionPrompt("a", "b", [](bool) { FAIL() << "no prompt can be answered"; });
    hud.hide();
    processEventsFor(50);
    EXPECT_FALSE(hud.isShown());
    EXPECT_EQ(hud.surface(), nullptr);
}

}  // namespace
}  // namespace talvex
