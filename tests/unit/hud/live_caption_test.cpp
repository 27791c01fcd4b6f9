// The caption bar's placement, update rules and debounced translation, on a
// surface that records what it is told.
#include "hud/LiveCaptionOverlay.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace talvex {
namespace {

using testing::processEventsFor;
using testing::processEventsUntil;

// Stands in for the caption window: each setter stores its argument in a public field that the
// tests read back, and the two frames it reports come from the optionals below.
class FakeCaptionSurface : public CaptionSurface {
public:
    std::optional<hud::Rect> mainScreenFrame() override { return screen; }
    std::optional<hud::Rect> mainVisibleFrame() override { return visible; }
    void setGeometry(const hud::Rect& f) override { geometry = f; }
    void setText(const std::string& t) override { text = t; }
    void setAlpha(double a) override { alpha = a; }
    void orderFront() override { front = true; }
    void orderOut() override { front = false; }
    [[nodiscard]] bool isOrderedFront() const override { return front; }
    // The duration is ignored and the completion is only stored. A test decides when the fade
    // finishes by calling lastFadeDone itself, possibly after a later show.
    void fade(double a, double, std::function<void()> done) override {
        alpha = a;
        lastFadeDone = std::move(done);
    }

    // A 1280×800 screen whose visible frame starts 30 points down and is 770 tall. Resetting both
    // optionals models a machine with no screen.
    std::optional<hud::Rect> screen = hud::Rect{0, 0, 1280, 800};
    std::optional<hud::Rect> visible = hud::Rect{0, 30, 1280, 770};
    hud::Rect geometry;
    std::string text;
    double alpha = 0;
    bool front = false;
    std::function<void()> lastFadeDone;
};

struct TranslationCall {
    std::string text;
    std::string language;
    std::function<void(std::optional<std::string>)> completion;
};

// The overlay is given a factory rather than a surface. When the overlay calls the lambda, it
// stores a raw pointer in surface and hands ownership to the overlay, so surface stays null until
// that call.
class LiveCaptionTest : public ::testing::Test {
protected:
    LiveCaptionTest()
        : overlay([this] {
              auto s = std::make_unique<FakeCaptionSurface>();
              surface = s.get();
              return s;
          }) {}

    // Turns translation on and records each request instead of translating. Tests can then count
    // the requests and complete them later, from any thread, with any result.
    void enableTranslation(const std::string& language) {
        overlay.setTranslateEnabled(true);
        overlay.setTargetLanguage(language);
        overlay.setOnTranslate([this](std::string text, std::string lang, auto completion) {
            calls.push_back({std::move(text), std::move(lang), std::move(completion)});
        });
    }

    // Declared before overlay, so it gets nullptr before the overlay's constructor can run the
    // factory that sets it; declared after, the default initialiser would wipe the pointer.
    FakeCaptionSurface* surface = nullptr;
    LiveCaptionOverlay overlay;
    // Requests in arrival order. Tests check the size to tell whether the pause sent zero
    // requests, one or more.
    std::vector<TranslationCall> calls;
};

TEST_F(LiveCaptionTest, ShowPlacesTheBarAboveTheBottomAndClearsIt) {
    // The target language is "en" before any setter has run.
    EXPECT_EQ(overlay.targetLanguage(), "en");
    overlay.show();
    ASSERT_TRUE(overlay.isVisible());
    // The 720-wide bar is centred at (1280 − 720) / 2 = 280. Its y is 30 + 770 − 36 − 80 = 684, so
    // the 80-point bar ends at 764, which is 36 points above the visible frame's bottom at 800.
    EXPECT_EQ(surface->geometry, (hud::Rect{280, 30 + 770 - 36 - 80, 720, 80}));
    EXPECT_TRUE(surface->front);
    EXPECT_EQ(surface->alpha, 1.0);
    overlay.update("hello world");
    // hide() only starts the fade; the bar leaves the front when its completion runs two lines
    // below.
    overlay.hide();
    EXPECT_FALSE(overlay.isVisible());
    ASSERT_TRUE(surface->lastFadeDone);
    surface->lastFadeDone();
    EXPECT_FALSE(surface->front);

    // A narrow screen: 80 points of air in total.
    surface->screen = hud::Rect{0, 0, 600, 800};
    surface->visible = hud::Rect{0, 0, 600, 800};
    overlay.show();
    // On 600 points the width becomes 600 − 80 = 520, centred at x = 40, and y is 800 − 36 − 80 =
    // 684. The caption from the previous session is gone after this show.
    EXPECT_EQ(surface->geometry, (hud::Rect{40, 800 - 36 - 80, 520, 80}));
    EXPECT_EQ(overlay.currentText(), "");
    EXPECT_EQ(surface->text, "");
}

TEST_F(LiveCaptionTest, HideFollowedByShowKeepsTheBarUp) {
    overlay.show();
    overlay.hide();
    // A copy of the hide's completion, run only after a second show has begun. It must not take
    // the new bar down.
    auto staleFadeDone = surface->lastFadeDone;
    overlay.show();
    staleFadeDone();
    EXPECT_TRUE(surface->front);
}

// The factory clears both frames, so show() finds no screen to place the bar on.
TEST(LiveCaptionHeadless, WithoutAScreenTheBarStaysHidden) {
    FakeCaptionSurface* surface = nullptr;
    LiveCaptionOverlay overlay([&] {
        auto s = std::make_unique<FakeCaptionSurface>();
        s->screen.reset();
        s->visible.reset();
        surface = s.get();
        return s;
    });
    overlay.show();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(surface->front);
    // Updates are ignored while the bar is not visible, even though show() was called.
    overlay.update("text");
    EXPECT_EQ(overlay.currentText(), "");
}

TEST_F(LiveCaptionTest, UpdatesAreTrimmedAndRepeatsIgnored) {
    overlay.update("before show");
    EXPECT_EQ(overlay.currentText(), "") << "ignored while hidden";
    overlay.show();
    overlay.update("  go forward ten meters\n");
    EXPECT_EQ(overlay.currentText(), "go forward ten meters");
    EXPECT_EQ(surface->text, "go forward ten meters");
    // Overwriting the recorded text reveals whether the overlay calls setText again.
    surface->text = "sentinel";
    // The trailing space and no-break space trim away to the current caption, so this counts as a
    // repeat.
    overlay.update("go forward ten meters \u00A0");
    EXPECT_EQ(surface->text, "sentinel") << "same caption after trimming: nothing redrawn";
    // Whitespace-only input trims to nothing and is dropped rather than clearing the caption.
    overlay.update(" \n\t ");
    EXPECT_EQ(overlay.currentText(), "go forward ten meters") << "blank text keeps the caption";
}

TEST_F(LiveCaptionTest, RapidUpdatesCauseOneTranslationAfterThePause) {
    enableTranslation("de");
    overlay.show();
    // Five updates 150 ms apart, 750 ms in all. Each new update restarts the pause, so no request
    // may go out inside the loop.
    for (const char* t : {"go", "go for", "go forward", "go forward ten", "go forward ten meters"}) {
        overlay.update(t);
        processEventsFor(150);
    }
    // While a translation is due, the surface shows the source text followed by a space and an
    // ellipsis.
    EXPECT_EQ(surface->text, "go forward ten meters \u2026");
    EXPECT_TRUE(calls.empty()) << "nothing is sent while the speaker keeps talking";
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    // Another 1.5 s with no new text shows that the pause produced exactly one request, not one
    // per update.
    processEventsFor(1500);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "go forward ten meters");
    EXPECT_EQ(calls[0].language, "de");

    // The completion may come from a worker thread.
    std::thread([c = calls[0].completion] { c(std::string("geh zehn Meter vorw\u00E4rts")); }).join();
    // The worker only hands the result over. The text reaches the surface once the event loop
    // runs, which is what processEventsUntil waits for.
    ASSERT_TRUE(processEventsUntil([&] { return surface->text == "geh zehn Meter vorw\u00E4rts"; }));
}

TEST_F(LiveCaptionTest, FailedTranslationShowsTheUntranslatedText) {
    enableTranslation("fr");
    overlay.show();
    overlay.update("hello there");
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    // nullopt reports a failed translation, and the surface falls back to the source text without
    // the ellipsis.
    calls[0].completion(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return surface->text == "hello there"; }));
}

TEST_F(LiveCaptionTest, NoTranslationOutlivesItsCaptionSession) {
    enableTranslation("es");
    overlay.show();
    overlay.update("first words");
    overlay.hide();  // before the pause is over: no request at all
    processEventsFor(1500);
    EXPECT_TRUE(calls.empty());

    overlay.show();
    overlay.update("second session");
    ASSERT_TRUE(processEventsUntil([&] { return !calls.empty(); }, 3000));
    // The second session's completion is kept, to be answered after a hide and another show.
    auto late = calls[0].completion;
    overlay.hide();
    overlay.show();
    overlay.update("third session");
    // Delivered while the third session's own translation is still pending.
    late(std::string("segunda sesi\u00F3n"));
    processEventsFor(100);
    EXPECT_EQ(surface->text, "third session \u2026") << "a translation from an earlier session never lands";
}

TEST_F(LiveCaptionTest, WithoutATranslatorTheEllipsisGoesAway) {
    // Translation is on but no callback was ever set, so the pending ellipsis must clear by itself
    // within 3 s.
    overlay.setTranslateEnabled(true);
    overlay.show();
    overlay.update("no translator installed");
    EXPECT_EQ(surface->text, "no translator installed \u2026");
    ASSERT_TRUE(processEventsUntil([&] { return surface->text == "no translator installed"; }, 3000));
}

}  // namespace
}  // namespace talvex
