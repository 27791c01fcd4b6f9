/*
 * Shows live captions through a lazily made caption surface, optionally replacing them with
 * translations. show sizes and centres the surface near the bottom of the main screen, starts a
 * new session and fades in. update shows trimmed text and, when translation is on, restarts a
 * single-shot debounce timer whose timeout calls translateNow. Translations return through a
 * completion that is marshalled to the main thread and dropped if the overlay has gone, is hidden,
 * or has started a newer session.
 */
#include "hud/LiveCaptionOverlay.h"

#include "core/Threading.h"
#include "core/UnicodeText.h"
#include "hud/HudCaptionPanel.h"
#include "hud/ProcessWide.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace talvex {

Q_LOGGING_CATEGORY(lcLiveCaptions, "talvex.LiveCaptions")

LiveCaptionOverlay& LiveCaptionOverlay::shared() {
    static LiveCaptionOverlay* instance = hud::newProcessWide<LiveCaptionOverlay, HudCaptionPanel>();
    return *instance;
}

LiveCaptionOverlay::LiveCaptionOverlay(SurfaceFactory makeSurface)
    : makeSurface_(std::move(makeSurface)), debounceTimer_(new QTimer(this)) {
    debounceTimer_->setSingleShot(true);
    debounceTimer_->setInterval(kTranslationDebounceMs);
    QObject::connect(debounceTimer_, &QTimer::timeout, this, [this] { translateNow(); });
}

LiveCaptionOverlay::~LiveCaptionOverlay() = default;

void LiveCaptionOverlay::show() {
    // surfaceTried_ means the factory runs at most once, even when it returns nothing.
    if (!surface_ && !surfaceTried_) {
        surfaceTried_ = true;
        if (makeSurface_) surface_ = makeSurface_();
    }
    if (!surface_) return;
    const auto screen = surface_->mainScreenFrame();
    const auto visible = surface_->mainVisibleFrame();
    if (!screen || !visible) return;

    // Leaves 40 on each side of narrow screens; on a screen 600 wide the bar is at most 520.
    const double width = std::max(0.0, std::min(screen->width - 80, kWidth));
    surface_->setGeometry({std::round(visible->x + (visible->width - width) / 2),
                           std::round(visible->y + visible->height - kBottomOffset - kHeight), width, kHeight});
    debounceTimer_->stop();
    // A new session makes translations requested before this show stale.
    ++session_;
    currentText_.clear();
    display({});
    surface_->setAlpha(0);
    surface_->orderFront();
    surface_->fade(1.0, 0.2, {});
    isVisible_ = true;
    qCInfo(lcLiveCaptions) << "LiveCaptionOverlay shown";
}

void LiveCaptionOverlay::hide() {
    if (!isVisible_) return;
    isVisible_ = false;
    debounceTimer_->stop();
    if (surface_) {
        // The fade may finish after a new show; ordering out only if the overlay still exists and
        // is still hidden keeps a shown bar in front.
        surface_->fade(0.0, 0.35, [self = QPointer<LiveCaptionOverlay>(this)] {
            if (self && !self->isVisible_ && self->surface_) self->surface_->orderOut();
        });
    }
    qCInfo(lcLiveCaptions) << "LiveCaptionOverlay hidden";
}

void LiveCaptionOverlay::update(const std::string& fullText) {
    if (!isVisible_) return;
    std::string text = trimmed(fullText);
    if (text.empty() || text == currentText_) return;
    currentText_ = std::move(text);
    if (!translateEnabled_) {
        display(currentText_);
        return;
    }
    // The trailing " …" marks text that is waiting for translation.
    display(currentText_ + " \u2026");
    debounceTimer_->start();  // restarts the wait on every update
}

void LiveCaptionOverlay::translateNow() {
    if (!isVisible_) return;
    if (!onTranslate_) {
        // Nobody can translate: show the words rather than a lasting " …".
        display(currentText_);
        return;
    }
    const std::string source = currentText_;
    auto completion = [self = QPointer<LiveCaptionOverlay>(this), session = session_,
                       source](std::optional<std::string> translated) {
        runOnMain([self, session, source, translated = std::move(translated)] {
            // The completion may arrive on any thread; runOnMain brings it back before the
            // overlay's state is touched.
            if (!self || !self->isVisible_ || self->session_ != session) return;
            const std::string shown = translated ? trimmed(*translated) : std::string{};
            // A missing or blank translation falls back to the source text.
            self->display(shown.empty() ? source : shown);
        });
    };
    onTranslate_(source, targetLanguage_, std::move(completion));
}

void LiveCaptionOverlay::display(const std::string& text) {
    displayedText_ = text;
    if (surface_) surface_->setText(text);
}

}  // namespace talvex
