/*
 * Drives the status HUD panel. Public calls go through onMain to the main thread, where present()
 * creates the surface on first use, sets the content, picks an indicator animation, sizes and
 * places the panel, and fades it in. Three timers share this object: the waveform timer turns
 * currentAudioLevel into bar heights, the pulse timer writes a made-up level into that same value
 * while processing, and the single-shot hide timer calls hideNow. showToken_ goes up on every
 * present, so a fade-out completion can tell that a newer show came in and must leave the panel
 * up.
 */
#include "hud/VisualCueHUD.h"

#include <cstdlib>
#include <iostream>

#include "core/Threading.h"
#include "hud/HudPanel.h"
#include "hud/ProcessWide.h"
#include "hud/SystemPalette.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace talvex {

namespace {
constexpr int kWaveformMs = 33;          // 30 frames a second
constexpr int kWaveformEfficientMs = 100;
constexpr int kPulseMs = 67;             // 15 times a second

// Converts seconds to timer milliseconds. Zero, negative values and NaN all give 0, because the
// negated comparison is also true for NaN. Values are capped at one day so the int cannot
// overflow; 2.5 gives 2500.
int milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<int>(std::min(std::lround(seconds * 1000.0), long{24 * 3600 * 1000}));
}
}  // namespace

// The function-local static is initialised only once, even when several threads call this first,
// and the instance is never deleted.
VisualCueHUD& VisualCueHUD::shared() {
    static VisualCueHUD* instance = hud::newProcessWide<VisualCueHUD, HudPanel>();
    return *instance;
}

VisualCueHUD::VisualCueHUD(SurfaceFactory makeSurface)
    : makeSurface_(std::move(makeSurface)),
      waveformTimer_(new QTimer(this)),
      pulseTimer_(new QTimer(this)),
      hideTimer_(new QTimer(this)),
      currentTheme_(HUDTheme::forIndex(0)) {
    // The waveform timer asks Qt for precise timing so the frames stay evenly spaced; the pulse
    // timer keeps the default timer type.
    waveformTimer_->setTimerType(Qt::PreciseTimer);
    waveformTimer_->setInterval(kWaveformMs);
    QObject::connect(waveformTimer_, &QTimer::timeout, this, [this] { waveformTick(); });
    pulseTimer_->setInterval(kPulseMs);
    QObject::connect(pulseTimer_, &QTimer::timeout, this, [this] { pulseTick(); });
    hideTimer_->setSingleShot(true);
    QObject::connect(hideTimer_, &QTimer::timeout, this, [this] { hideNow(); });
}

VisualCueHUD::~VisualCueHUD() = default;

// With allowInline the work runs at once when already on the main thread; otherwise it is queued,
// and the QPointer drops it if this HUD is destroyed before it runs.
void VisualCueHUD::onMain(std::function<void()> f, bool allowInline) {
    if (allowInline && isMainThread()) {
        f();
        return;
    }
    runOnMain([self = QPointer<VisualCueHUD>(this), f = std::move(f)] {
        if (self) f();
    });
}

// The factory is called at most once: surfaceTried_ is set before the call, so a null surface (no
// QApplication) makes every later present() return early without trying again.
bool VisualCueHUD::ensureSurface() {
    if (surface_) return true;
    if (surfaceTried_) return false;
    surfaceTried_ = true;
    if (makeSurface_) surface_ = makeSurface_();
    if (!surface_) return false;
    surface_->onAnswer = [this](bool yes) { answer(yes); };
    // A drag updates hudPosition_ before the stored handler is told, so the next present() places
    // the panel at the dragged origin.
    surface_->onPositionChanged = [this](hud::Point origin) {
        hudPosition_ = origin;
        if (onHUDPositionChanged_) onHUDPositionChanged_({origin.x, origin.y});
    };
    // A theme given by applyTheme before the first show was only stored, so it is applied here
    // when the surface is created.
    surface_->setTheme(hud::backingFor(currentTheme_));
    return true;
}

// Always queued, even from the main thread, so that shows and hides keep the
// order in which they were asked for.
void VisualCueHUD::show(std::string message, RGBA color, std::optional<double> autoHideAfter) {
    // TALVEX_TRACE_HUD=1 prints every message, for end-to-end tests and bug reports.
    static const bool trace = [] {
        const char* v = std::getenv("TALVEX_TRACE_HUD");
        return v && std::string(v) == "1";
    }();
    if (trace) std::cout << "[HUD] " << message << std::endl;
    onMain([this, message = std::move(message), color, autoHideAfter] { present(message, color, autoHideAfter, false); },
           false);
}

void VisualCueHUD::hide() {
    onMain([this] { hideNow(); }, false);
}

void VisualCueHUD::showCorrectionPrompt(std::string oldWord, std::string newWord, std::function<void(bool)> completion) {
    onMain(
        [this, oldWord = std::move(oldWord), newWord = std::move(newWord), completion = std::move(completion)]() mutable {
            // A completion from an earlier prompt that was never answered is dropped here without
            // being called.
            onCorrectionSelected_ = std::move(completion);
            present(hud::correctionPromptText(oldWord, newWord), SystemPalette::orange(), hud::kCorrectionPromptSeconds,
                    true);
            // present() hides the buttons and turns off mouse input for every message, so the
            // prompt turns them on only afterwards, and only when a surface exists.
            if (!surface_) return;
            surface_->setButtonsVisible(true);
            surface_->setAcceptsMouse(true);
        },
        false);
}

void VisualCueHUD::applyTheme(HUDTheme theme) {
    onMain(
        [this, theme = std::move(theme)] {
            currentTheme_ = theme;
            if (surface_) surface_->setTheme(hud::backingFor(currentTheme_));
        },
        true);
}

// Each setter posts its own work; on the main thread all three run inline, in this order.
void VisualCueHUD::configure(std::array<double, 2> hudPosition, bool resourceEfficientMode,
                             PositionHandler onHUDPositionChanged) {
    setHudPosition(hudPosition);
    setResourceEfficientMode(resourceEfficientMode);
    setOnHUDPositionChanged(std::move(onHUDPositionChanged));
}

void VisualCueHUD::setResourceEfficientMode(bool on) {
    onMain(
        [this, on] {
            resourceEfficientMode_ = on;
            waveformTimer_->setInterval(on ? kWaveformEfficientMs : kWaveformMs);
        },
        true);
}

void VisualCueHUD::setHudPosition(std::array<double, 2> origin) {
    onMain([this, origin] { hudPosition_ = {origin[0], origin[1]}; }, true);
}

void VisualCueHUD::setOnHUDPositionChanged(PositionHandler handler) {
    onMain([this, handler = std::move(handler)] { onHUDPositionChanged_ = handler; }, true);
}

bool VisualCueHUD::isShown() const {
    return surface_ && surface_->isOrderedFront();
}

void VisualCueHUD::present(const std::string& message, const RGBA& color, std::optional<double> autoHideAfter,
                           bool buttonsVisible) {
    if (!ensureSurface()) return;
    hideTimer_->stop();
    surface_->setButtonsVisible(false);
    surface_->setAcceptsMouse(false);

    indicator_ = hud::classifyMessage(message);
    surface_->setContent(message, color, indicator_);
    switch (indicator_) {
        case hud::HudIndicator::recording:
            startWaveform();
            break;
        case hud::HudIndicator::processing:
            // Processing seeds the level and starts the pulse, which then overwrites
            // currentAudioLevel_ on every tick; recording leaves the level to the metering.
            setCurrentAudioLevel(hud::kProcessingStartLevel);
            startWaveform();
            startPulse();
            break;
        case hud::HudIndicator::plain:
            stopWaveform();
            break;
    }

    const auto visibleFrame = surface_->mainVisibleFrame();
    double width = hud::panelWidth(surface_->labelWidth(message), buttonsVisible, indicator_);
    // A message wider than the screen is cut by the panel instead of running off it.
    if (visibleFrame) width = std::min(width, std::max(hud::kMinPanelWidth, visibleFrame->width - 40));
    // When panelOrigin gives nothing, the panel stays at its current origin.
    const auto origin =
        hud::panelOrigin(hudPosition_, width, visibleFrame, surface_->screenFrames()).value_or(surface_->origin());
    surface_->setGeometry({origin.x, origin.y, width, hud::kPanelHeight});

    // Incremented before the fade-in, so the completion of any fade-out still running sees a
    // different token and does not order the panel out.
    ++showToken_;
    surface_->orderFront();
    surface_->fade(1.0, hud::kFadeInSeconds, true, {});

    // An autoHideAfter of 0 or less becomes 0 ms, so the hide runs on the next pass of the event
    // loop.
    if (autoHideAfter) hideTimer_->start(milliseconds(*autoHideAfter));
}

void VisualCueHUD::hideNow() {
    hideTimer_->stop();
    stopWaveform();
    if (!surface_) return;
    const int token = showToken_;
    surface_->fade(0.0, hud::kFadeOutSeconds, false, [self = QPointer<VisualCueHUD>(this), token] {
        // A show during the fade wins: the panel stays up.
        if (!self || self->showToken_ != token || !self->surface_) return;
        self->surface_->orderOut();
        self->surface_->setAcceptsMouse(false);
    });
}

void VisualCueHUD::answer(bool yes) {
    // The handler is moved out and the member explicitly cleared, because a moved-from
    // std::function is left unspecified; a second answer then finds no handler to call.
    auto handler = std::move(onCorrectionSelected_);
    onCorrectionSelected_ = nullptr;
    if (handler) handler(yes);
    if (surface_) surface_->setButtonsVisible(false);
    hideNow();
}

void VisualCueHUD::startWaveform() {
    // stopWaveform also stops the pulse, which is why present() calls startPulse only after
    // startWaveform.
    stopWaveform();
    waveform_.restart();
    // The interval is set again here in case resourceEfficientMode_ changed while the timer was
    // stopped.
    waveformTimer_->setInterval(resourceEfficientMode_ ? kWaveformEfficientMs : kWaveformMs);
    // Ticks once at once, so the bars are drawn before the first timeout.
    waveformTick();
    waveformTimer_->start();
}

void VisualCueHUD::stopWaveform() {
    waveformTimer_->stop();
    pulseTimer_->stop();
}

void VisualCueHUD::startPulse() {
    pulseTimer_->start();
}

void VisualCueHUD::waveformTick() {
    const auto& heights = waveform_.tick(currentAudioLevel());
    if (surface_) surface_->setBarHeights(heights);
}

void VisualCueHUD::pulseTick() {
    // The phase grows by 0.25 on each pulse tick and is never reset.
    processingPulsePhase_ += 0.25;
    setCurrentAudioLevel(hud::pulseLevel(processingPulsePhase_));
}

}  // namespace talvex
