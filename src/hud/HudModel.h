#pragma once
// The display-free pieces of the status HUD: which indicator a message gets,
// how wide the panel is, where it goes, how the five waveform bars move and
// how a theme turns into a backing. Pure values; callable from any thread.
#include "config/Catalogues.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::hud {

inline constexpr double kPanelHeight = 46;
inline constexpr double kMinPanelWidth = 180;
inline constexpr double kButtonsAllowance = 110;  // "Yes" + "No" with their spacing
inline constexpr double kDotSize = 10;
inline constexpr int kBarCount = 5;
inline constexpr double kBarWidth = 3;
inline constexpr double kBarPitch = 5.5;
inline constexpr double kWaveformWidth = 25;
inline constexpr double kWaveformHeight = 18;
inline constexpr double kSilenceDb = -60;
inline constexpr float kInitialAudioLevel = -160.0f;
// A processing message breathes around this level before the pulse takes over.
inline constexpr float kProcessingStartLevel = -15.0f;
inline constexpr double kBottomOffset = 185;  // panel bottom above the visible frame's bottom
inline constexpr double kFadeInSeconds = 0.18;
inline constexpr double kFadeOutSeconds = 0.22;
inline constexpr double kCorrectionPromptSeconds = 8;

enum class HudIndicator { plain, recording, processing };

// "Listening"/"Recording" → recording; "Transcribing…", "Processing", "Applying",
// "Converting", "Parakeet", "Local AI" → processing; anything else → plain.
HudIndicator classifyMessage(std::string_view message);

// Panel width for a label of `labelWidth` points: room for the margins, the
// spacing and the indicator, plus the buttons when they show; never under 180.
double panelWidth(double labelWidth, bool buttonsVisible, HudIndicator indicator);

// "Add 'teh' → 'the' as a correction?"
std::string correctionPromptText(const std::string& oldWord, const std::string& newWord);

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// Screen rectangle with y growing downwards (the desktop's coordinates).
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    [[nodiscard]] bool intersects(const Rect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

// The origin (top-left) of a panel of `width` for this show. `saved` is the
// dragged origin, (0, 0) meaning never dragged. The default is centred on the
// main screen's visible frame, 185 points above its bottom. A saved origin that
// lies on no screen any more (a monitor was unplugged) falls back to the
// default, so the panel never shows where nobody can see it. Nothing when
// there is no screen: the panel keeps its last origin.
std::optional<Point> panelOrigin(Point saved, double width, const std::optional<Rect>& mainVisibleFrame,
                                 const std::vector<Rect>& screens);

// Input level in dB → 0...1; −60 dB and below is silence, 0 dB and above is full.
double levelFraction(float levelDb);

// The breathing level of the processing pulse: between −25 and −8 dB.
float pulseLevel(double phase);

// Five bars that move with the input level: a sine wave per bar, each with its
// own phase offset, plus some jitter that grows with the level.
class Waveform {
public:
    explicit Waveform(std::uint32_t seed = std::random_device{}());

    // Fresh random phase offsets in [0, 2π] for every bar (start of an animation).
    void restart();
    // Advances the phase by 0.22 and returns each bar's height in 3...18 points.
    const std::array<double, kBarCount>& tick(float levelDb);

    [[nodiscard]] double phase() const { return phase_; }
    [[nodiscard]] const std::array<double, kBarCount>& heights() const { return heights_; }

    // The frame of bar `index` with `height`, centred in the 25 × 18 waveform.
    static Rect barFrame(int index, double height);

private:
    std::mt19937 rng_;
    std::optional<std::array<double, kBarCount>> offsets_;
    std::array<double, kBarCount> heights_{4, 4, 4, 4, 4};
    double phase_ = 0;
};

// How a theme is drawn here. A blurred theme becomes a translucent backing of
// its background colour: most Linux compositors offer no blur behind windows.
struct Backing {
    RGBA fill;
    RGBA border;
    double borderWidth = 0;
    double cornerRadius = 23;
    RGBA text;
};
Backing backingFor(const HUDTheme& theme);

}  // namespace talvex::hud
