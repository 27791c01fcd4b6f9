// The display-free pieces of the HUD: classification, sizing, placement,
// waveform motion, themes and the colour palette.
#include "hud/HudModel.h"
#include "hud/SystemPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace talvex::hud {
namespace {

// Recording and processing messages are recognised by their leading words in any case, whatever
// follows. Anything else, including an empty string or text starting with a non-ASCII letter, is
// plain.
TEST(HudModel, ClassifiesMessagesByTheirIndicator) {
    const struct {
        const char* message;
        HudIndicator expected;
    } cases[] = {
        {"Listening", HudIndicator::recording},
        {"LISTENING (continuous)", HudIndicator::recording},
        {"Recording meeting 02:14", HudIndicator::recording},
        {"Transcribing with Gemini\u2026", HudIndicator::processing},
        {"Processing", HudIndicator::processing},
        {"Applying command", HudIndicator::processing},
        {"Converting to Latin script", HudIndicator::processing},
        {"Parakeet warming up", HudIndicator::processing},
        {"Formatting with Local AI", HudIndicator::processing},
        {"Copied from History", HudIndicator::plain},
        {"Inserted \u2022 1.2s", HudIndicator::plain},
        {"", HudIndicator::plain},
        {"\xC3\x9C" "bersetzt", HudIndicator::plain},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyMessage(c.message), c.expected) << c.message;
}

// For 200 units of text the plain panel is 270 wide, so margins and dot add 70. Buttons add
// another 110, giving 380, and the waveform takes 5 more than the dot. Zero or negative widths,
// and 7 + 70 = 77, fall back to the minimum, while 187 with buttons is above it.
TEST(HudModel, PanelWidthCountsMarginsIndicatorAndButtonsWithAMinimum) {
    EXPECT_EQ(panelWidth(7, false, HudIndicator::plain), kMinPanelWidth);  // one character
    EXPECT_EQ(panelWidth(0, false, HudIndicator::recording), kMinPanelWidth);
    EXPECT_EQ(panelWidth(-20, false, HudIndicator::plain), kMinPanelWidth);
    EXPECT_EQ(panelWidth(200, false, HudIndicator::plain), 270);
    EXPECT_EQ(panelWidth(200, true, HudIndicator::plain), 380);
    // The waveform is wider than the dot; the text keeps its room.
    EXPECT_EQ(panelWidth(200, false, HudIndicator::processing), 275);
    EXPECT_EQ(panelWidth(7, true, HudIndicator::plain), 7 + 70 + 110);
}

TEST(HudModel, CorrectionPromptText) {
    EXPECT_EQ(correctionPromptText("teh", "the"), "Add 'teh' \u2192 'the' as a correction?");
}

// The default origin is centred: (1280 − 180) / 2 = 550. Its y is 24 + 776 − 185 − 46 = 569. A {0,
// 0} origin means never dragged. A saved origin is kept while any part of the panel is on a
// screen, and reset when it lies on none.
TEST(HudModel, PanelOriginDefaultsSavedAndUnreachable) {
    const Rect visible{0, 24, 1280, 776};
    const std::vector<Rect> screens{{0, 0, 1280, 800}};
    // Never dragged: centred, bottom edge 185 above the visible bottom.
    EXPECT_EQ(panelOrigin({0, 0}, 180, visible, screens), (Point{550, 24 + 776 - 185 - 46}));
    EXPECT_EQ(panelOrigin({300, 120}, 180, visible, screens), (Point{300, 120}));
    // Partly on screen is still reachable.
    EXPECT_EQ(panelOrigin({1200, 780}, 180, visible, screens), (Point{1200, 780}));
    // A monitor that is gone: back to the default place.
    EXPECT_EQ(panelOrigin({3000, 120}, 180, visible, screens), (Point{550, 569}));
    // No screen at all: keep the last origin (nothing), unless one was saved.
    EXPECT_EQ(panelOrigin({0, 0}, 180, std::nullopt, {}), std::nullopt);
    EXPECT_EQ(panelOrigin({300, 120}, 180, std::nullopt, {}), (Point{300, 120}));
}

// −60 dB and below map to 0, and values rise linearly to 1 at 0 dB; for example −45 gives (−45 +
// 60) / 60 = 0.25. Louder values clamp to 1 and NaN gives 0.
TEST(HudModel, LevelFractionMapsDecibelsToZeroOne) {
    const struct {
        float db;
        double fraction;
    } cases[] = {{-160, 0}, {-60, 0}, {-45, 0.25}, {-30, 0.5}, {-0.0001f, 1.0}, {0, 1}, {6, 1},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_NEAR(levelFraction(c.db), c.fraction, 1e-4) << c.db;
}

TEST(HudModel, ProcessingPulseBreathesBetweenMinus25AndMinus8) {
    // The starting values lie outside the expected range the other way, so the first samples
    // replace them. The 200 samples cover 0 to 49.75 s in quarter-second steps.
    float lowest = 0, highest = -100;
    for (int i = 0; i < 200; ++i) {
        const float level = pulseLevel(i * 0.25);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_NEAR(lowest, -25, 0.05);
    EXPECT_NEAR(highest, -8, 0.05);
}

TEST(HudModel, WaveformFollowsTheFormulaAtSilence) {
    // Without random offsets each bar uses i × 0.9, and silence has no jitter,
    // so the heights are exact.
    Waveform wave(1);
    // One tick advances the phase by 0.22. For bar 0, sin(0.22) ≈ 0.218, so v ≈ 0.12 × 0.609 ≈
    // 0.073 and the height is about 3 + 15 × 0.073 ≈ 4.10.
    const auto& h = wave.tick(-160);
    EXPECT_NEAR(wave.phase(), 0.22, 1e-12);
    for (int i = 0; i < kBarCount; ++i) {
        const double v = 0.12 * (std::sin(i * 0.9 + 0.22) + 1) / 2;
        EXPECT_NEAR(h[std::size_t(i)], v * 15 + 3, 1e-9) << i;
    }
}

// Both waveforms share a seed, so only the level differs. Every height stays between 3 and 18, and
// over 300 ticks the −3 dB bars total more than twice the −55 dB ones.
TEST(HudModel, WaveformGrowsWithLevelAndStaysInItsBox) {
    Waveform quiet(7), loud(7);
    quiet.restart();
    loud.restart();
    double quietSum = 0, loudSum = 0;
    for (int t = 0; t < 300; ++t) {
        for (double h : quiet.tick(-55)) {
            EXPECT_GE(h, 3);
            EXPECT_LE(h, 18);
            quietSum += h;
        }
        for (double h : loud.tick(-3)) {
            EXPECT_GE(h, 3);
            EXPECT_LE(h, 18);
            loudSum += h;
        }
    }
    EXPECT_GT(loudSum, quietSum * 2);
    // Bars are laid out 5.5 apart and centred vertically in the 18-point box.
    EXPECT_EQ(Waveform::barFrame(4, 10), (Rect{22, 4, 3, 10}));
    EXPECT_EQ(Waveform::barFrame(0, 18), (Rect{0, 0, 3, 18}));
}

// forIndex clamps out-of-range indices to the first or last theme. Each backing takes its radius
// from the fraction times the panel height. Blurred themes get a fill whose alpha is strictly
// between 0.5 and 1, and others use their background as is.
TEST(HudModel, ThemesClampTheIndexAndBlurBecomesTranslucentBacking) {
    const auto& themes = HUDTheme::themes();
    ASSERT_GE(themes.size(), 3u);
    EXPECT_EQ(HUDTheme::forIndex(-4).name, themes.front().name);
    EXPECT_EQ(HUDTheme::forIndex(999).name, themes.back().name);
    for (const HUDTheme& theme : themes) {
        const Backing b = backingFor(theme);
        EXPECT_NEAR(b.cornerRadius, theme.cornerRadiusFraction * kPanelHeight, 1e-9) << theme.name;
        EXPECT_EQ(b.text, theme.textColor) << theme.name;
        if (theme.usesBlur) {
            EXPECT_LT(b.fill.a, 1.0) << theme.name << " must let the desktop show through";
            EXPECT_GT(b.fill.a, 0.5) << theme.name << " must keep the text readable";
        } else {
            EXPECT_EQ(b.fill, theme.background) << theme.name;
        }
    }
    // A fraction of 3 is capped to a radius of 23, and a negative border width becomes 0.
    HUDTheme odd = themes.front();
    odd.cornerRadiusFraction = 3;
    odd.borderWidth = -2;
    EXPECT_EQ(backingFor(odd).cornerRadius, 23);
    EXPECT_EQ(backingFor(odd).borderWidth, 0);
}

// Every colour must round-trip through its name and have distinct RGB values. Lookup ignores case
// and accepts "Gray" for grey, while unknown or empty names give nullopt.
TEST(SystemPalette, LooksUpEveryColourByName) {
    std::set<std::tuple<double, double, double>> distinct;
    for (SystemColor c : SystemPalette::all()) {
        const auto byName = SystemPalette::named(SystemPalette::name(c));
        ASSERT_TRUE(byName) << SystemPalette::name(c);
        EXPECT_EQ(*byName, SystemPalette::color(c));
        distinct.insert({byName->r, byName->g, byName->b});
    }
    EXPECT_EQ(distinct.size(), SystemPalette::all().size());
    EXPECT_EQ(SystemPalette::named("Gray"), SystemPalette::grey());
    EXPECT_EQ(SystemPalette::named("ORANGE"), SystemPalette::orange());
    EXPECT_EQ(SystemPalette::named("magenta"), std::nullopt);
    EXPECT_EQ(SystemPalette::named(""), std::nullopt);
}

}  // namespace
}  // namespace talvex::hud
