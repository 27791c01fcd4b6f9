#pragma once
// The status HUD: a small pill near the bottom of the screen with a message and
// an indicator — a live waveform while recording, a breathing waveform while
// processing, or a steady dot. It never takes focus from the application the
// user types in. It can also ask the yes/no correction question.
//
// Threads: show, hide, showCorrectionPrompt, applyTheme, configure and the
// setters may be called from any thread; the work runs on the main thread.
// currentAudioLevel may be read and written from any thread. The accessors
// marked "main thread" must be called there.
#include "config/Catalogues.h"
#include "hud/HudModel.h"
#include "hud/HudSurface.h"
#include "hud/SystemPalette.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class VisualCueHUD : public QObject {
public:
    using SurfaceFactory = std::function<std::unique_ptr<HudSurface>()>;
    using PositionHandler = std::function<void(std::array<double, 2>)>;

    // The process-wide HUD, drawn by a Qt panel. Without a QApplication (a
    // command-line run) it shows nothing.
    static VisualCueHUD& shared();

    // A HUD drawn on surfaces made by `makeSurface` (called once, on first show).
    explicit VisualCueHUD(SurfaceFactory makeSurface);
    ~VisualCueHUD() override;

    // Shows `message` with an indicator in `color`. Without `autoHideAfter`
    // (seconds) the message stays until the next show or hide.
    void show(std::string message, RGBA color, std::optional<double> autoHideAfter = std::nullopt);
    void show(std::string message, SystemColor color, std::optional<double> autoHideAfter = std::nullopt) {
        show(std::move(message), SystemPalette::color(color), autoHideAfter);
    }
    // Fades the panel out. A show during the fade keeps the panel up.
    void hide();
    // Asks "Add 'old' → 'new' as a correction?" with "Yes" and "No" for 8 s.
    // `completion` runs on the main thread with the answer; it does not run
    // when the prompt times out or another message replaces it and it is
    // never answered.
    void showCorrectionPrompt(std::string oldWord, std::string newWord, std::function<void(bool)> completion);
    void applyTheme(HUDTheme theme);

    // Start-up: the saved origin ([0, 0] = never dragged: use the default
    // place), the resource-efficient flag (slower animation) and the handler
    // that stores a dragged origin (`hudPosition`) and saves the configuration.
    // The handler runs on the main thread.
    void configure(std::array<double, 2> hudPosition, bool resourceEfficientMode, PositionHandler onHUDPositionChanged);
    void setResourceEfficientMode(bool on);
    void setHudPosition(std::array<double, 2> origin);
    void setOnHUDPositionChanged(PositionHandler handler);

    // Input level in dB written by the recording metering; −60 and below is silence.
    void setCurrentAudioLevel(float levelDb) { currentAudioLevel_.store(levelDb, std::memory_order_relaxed); }
    [[nodiscard]] float currentAudioLevel() const { return currentAudioLevel_.load(std::memory_order_relaxed); }

    // Main thread: state for the menu and for tests.
    [[nodiscard]] bool isShown() const;
    [[nodiscard]] hud::HudIndicator indicator() const { return indicator_; }
    [[nodiscard]] int showToken() const { return showToken_; }
    [[nodiscard]] bool isWaveformRunning() const { return waveformTimer_->isActive(); }
    [[nodiscard]] bool isPulseRunning() const { return pulseTimer_->isActive(); }
    [[nodiscard]] int waveformIntervalMs() const { return waveformTimer_->interval(); }
    [[nodiscard]] bool isAutoHidePending() const { return hideTimer_->isActive(); }
    [[nodiscard]] bool isCorrectionPending() const { return static_cast<bool>(onCorrectionSelected_); }
    [[nodiscard]] bool resourceEfficientMode() const { return resourceEfficientMode_; }
    [[nodiscard]] std::array<double, 2> hudPosition() const { return {hudPosition_.x, hudPosition_.y}; }
    [[nodiscard]] const HUDTheme& currentTheme() const { return currentTheme_; }
    // Nothing before the first show.
    [[nodiscard]] HudSurface* surface() const { return surface_.get(); }

private:
    // Runs f on the main thread; dropped when this HUD is gone by then.
    void onMain(std::function<void()> f, bool allowInline);
    bool ensureSurface();
    void present(const std::string& message, const RGBA& color, std::optional<double> autoHideAfter,
                 bool buttonsVisible);
    void hideNow();
    void answer(bool yes);
    void startWaveform();
    void stopWaveform();
    void startPulse();
    void waveformTick();
    void pulseTick();

    SurfaceFactory makeSurface_;
    std::unique_ptr<HudSurface> surface_;
    bool surfaceTried_ = false;

    QTimer* waveformTimer_;
    QTimer* pulseTimer_;
    QTimer* hideTimer_;  // the pending auto-hide

    std::atomic<float> currentAudioLevel_{hud::kInitialAudioLevel};
    hud::Waveform waveform_;
    double processingPulsePhase_ = 0;
    hud::HudIndicator indicator_ = hud::HudIndicator::plain;
    HUDTheme currentTheme_;
    std::function<void(bool)> onCorrectionSelected_;
    hud::Point hudPosition_;
    PositionHandler onHUDPositionChanged_;
    bool resourceEfficientMode_ = false;
    int showToken_ = 0;
};

}  // namespace talvex
