/*
 * Pure calculations behind the status HUD. They pick an indicator from message keywords, size and
 * place the panel, turn decibel levels into fractions, animate five bars from a seeded generator,
 * and map a theme to a backing. Only Waveform keeps state: the random engine, optional per-bar
 * offsets, the phase and the last heights.
 */
#include "hud/HudModel.h"

#include "core/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvex::hud {

namespace {
bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}
}  // namespace

HudIndicator classifyMessage(std::string_view message) {
    // The keywords are ASCII, so lower-casing ASCII letters is enough and
    // leaves any other text (ellipses, accents) untouched.
    const std::string lower = asciiLowercased(message);
    // Recording keywords are checked first, so a message with both kinds of keyword gets the
    // recording indicator.
    if (contains(lower, "listening") || contains(lower, "recording")) return HudIndicator::recording;
    for (std::string_view word : {"processing", "transcrib", "applying", "converting", "parakeet", "local ai"}) {
        if (contains(lower, word)) return HudIndicator::processing;
    }
    return HudIndicator::plain;
}

double panelWidth(double labelWidth, bool buttonsVisible, HudIndicator indicator) {
    // 20 points each side, 10 between indicator and label, and the indicator:
    // the dot fits in 20; the waveform is wider and must not eat into the text.
    const double indicatorRoom = indicator == HudIndicator::plain ? 20 : std::max(20.0, kWaveformWidth);
    // For a label 100 wide with a dot and no buttons, the sum is 100+40+10+20 = 170, which rises
    // to 180. With a waveform and buttons it is 100+50+25+110 = 285.
    const double width = std::max(labelWidth, 0.0) + 40 + 10 + indicatorRoom + (buttonsVisible ? kButtonsAllowance : 0);
    return std::max(width, kMinPanelWidth);
}

std::string correctionPromptText(const std::string& oldWord, const std::string& newWord) {
    return "Add '" + oldWord + "' \u2192 '" + newWord + "' as a correction?";
}

std::optional<Point> panelOrigin(Point saved, double width, const std::optional<Rect>& mainVisibleFrame,
                                 const std::vector<Rect>& screens) {
    if (saved != Point{0, 0}) {
        const Rect panel{saved.x, saved.y, width, kPanelHeight};
        const bool onSomeScreen =
            screens.empty() || std::any_of(screens.begin(), screens.end(), [&](const Rect& s) { return panel.intersects(s); });
        if (onSomeScreen) return saved;
    }
    if (!mainVisibleFrame) return std::nullopt;
    const Rect& f = *mainVisibleFrame;
    // For a frame at (0,0) sized 1920×1080 and a panel 300 wide, the result is (810, 849).
    return Point{std::round(f.x + (f.width - width) / 2), std::round(f.y + f.height - kBottomOffset - kPanelHeight)};
}

double levelFraction(float levelDb) {
    // NaN gives 0; 0 dB and above give 1. Otherwise, for example, −30 dB gives (−30+60)/60 = 0.5.
    if (!(levelDb < 0)) return std::isnan(levelDb) ? 0.0 : 1.0;
    return (std::max(static_cast<double>(levelDb), kSilenceDb) - kSilenceDb) / -kSilenceDb;
}

float pulseLevel(double phase) {
    // Maps the sine's −1..1 onto −25..−8 dB; phase 0 gives −16.5.
    return static_cast<float>((std::sin(phase) + 1) / 2 * 17 - 25);
}

Waveform::Waveform(std::uint32_t seed) : rng_(seed) {}

void Waveform::restart() {
    std::uniform_real_distribution<double> offset(0.0, 2 * std::numbers::pi);
    std::array<double, kBarCount> o{};
    for (double& v : o) v = offset(rng_);
    offsets_ = o;
}

const std::array<double, kBarCount>& Waveform::tick(float levelDb) {
    phase_ += 0.22;
    const double level = levelFraction(levelDb);
    // Keeps a 0.12 floor, so silent bars still move; a level of 0.5 gives 0.56.
    const double base = level * 0.88 + 0.12;
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    for (int i = 0; i < kBarCount; ++i) {
        // Until restart supplies random offsets, the offsets are spread evenly at 0.9 per bar.
        const double o = offsets_ ? (*offsets_)[static_cast<std::size_t>(i)] : i * 0.9;
        double v = base * (std::sin(o + phase_) + 1) / 2 + level * jitter(rng_) * 0.45;
        v = std::min(v, 1.0);
        // v lies in 0..1, so the height lies in 3..18 points.
        heights_[static_cast<std::size_t>(i)] = v * 15 + 3;
    }
    return heights_;
}

Rect Waveform::barFrame(int index, double height) {
    // Bar 4 starts at 22 and ends at 25, the waveform's width. The height is centred vertically,
    // so a height of 3 gives y = 7.5.
    return Rect{index * kBarPitch, (kWaveformHeight - height) / 2, kBarWidth, height};
}

Backing backingFor(const HUDTheme& theme) {
    Backing b;
    b.fill = theme.background;
    if (theme.usesBlur) b.fill.a = std::min(theme.background.a, 0.78);
    b.border = theme.borderColor;
    b.borderWidth = std::max(theme.borderWidth, 0.0);
    // The fraction is clamped to 0..0.5 of the 46-point height, so the radius is at most 23, which
    // makes a full pill.
    b.cornerRadius = std::clamp(theme.cornerRadiusFraction, 0.0, 0.5) * kPanelHeight;
    b.text = theme.textColor;
    return b;
}

}  // namespace talvex::hud
