#pragma once
// The live caption bar: a wide bar near the bottom of the screen showing the
// running transcript of a dictation, optionally translated by a translator
// the service installs. Translation requests wait for a 1.2 s pause in the
// updates, so a speaker who keeps talking causes one request, not dozens.
//
// Threads: everything here is main-thread only, except the translator's
// completion, which may be called from any thread.
#include "hud/HudModel.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

// The window that shows the captions (HudCaptionPanel), behind an interface so
// that the bar's logic is checked without a display. Main thread only.
class CaptionSurface {
public:
    virtual ~CaptionSurface() = default;
    virtual std::optional<hud::Rect> mainScreenFrame() = 0;
    virtual std::optional<hud::Rect> mainVisibleFrame() = 0;
    virtual void setGeometry(const hud::Rect& frame) = 0;
    virtual void setText(const std::string& text) = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    [[nodiscard]] virtual bool isOrderedFront() const = 0;
    // `done` runs when the fade completes, not when a newer fade interrupts it.
    virtual void fade(double toAlpha, double seconds, std::function<void()> done) = 0;
};

class LiveCaptionOverlay : public QObject {
public:
    // Called on the main thread with the text and the target language; it must
    // not block (send the request from another thread). The completion takes the
    // translation, or nothing when translating failed (the bar then shows the
    // text untranslated); it may be called from any thread, once.
    using Translator = std::function<void(std::string text, std::string targetLanguage,
                                          std::function<void(std::optional<std::string>)> completion)>;
    using SurfaceFactory = std::function<std::unique_ptr<CaptionSurface>()>;

    static inline constexpr double kWidth = 720;
    static inline constexpr double kHeight = 80;
    static inline constexpr double kBottomOffset = 36;
    static inline constexpr int kTranslationDebounceMs = 1200;

    // The process-wide caption bar; shows nothing without a QApplication.
    static LiveCaptionOverlay& shared();
    explicit LiveCaptionOverlay(SurfaceFactory makeSurface);
    ~LiveCaptionOverlay() override;

    // Set before show().
    void setTranslateEnabled(bool on) { translateEnabled_ = on; }
    void setTargetLanguage(std::string language) { targetLanguage_ = std::move(language); }
    void setOnTranslate(Translator translator) { onTranslate_ = std::move(translator); }
    [[nodiscard]] bool translateEnabled() const { return translateEnabled_; }
    [[nodiscard]] const std::string& targetLanguage() const { return targetLanguage_; }

    // Places the bar, clears it and fades it in. Without a screen it stays hidden.
    void show();
    // Fades the bar out; pending translations are dropped.
    void hide();
    // Shows the running transcript; ignored unless visible, when empty after
    // trimming, or when unchanged.
    void update(const std::string& fullText);

    [[nodiscard]] bool isVisible() const { return isVisible_; }
    // The last caption (trimmed source text).
    [[nodiscard]] const std::string& currentText() const { return currentText_; }
    // What the bar displays right now.
    [[nodiscard]] const std::string& displayedText() const { return displayedText_; }
    [[nodiscard]] bool isTranslationPending() const { return debounceTimer_->isActive(); }
    [[nodiscard]] CaptionSurface* surface() const { return surface_.get(); }

private:
    void display(const std::string& text);
    void translateNow();

    SurfaceFactory makeSurface_;
    std::unique_ptr<CaptionSurface> surface_;
    bool surfaceTried_ = false;
    QTimer* debounceTimer_;
    bool isVisible_ = false;
    bool translateEnabled_ = false;
    std::string targetLanguage_ = "en";
    Translator onTranslate_;
    std::string currentText_;
    std::string displayedText_;
    // Counts shows, so that a translation asked for while an earlier caption
    // session was up never lands in a later one.
    int session_ = 0;
};

}  // namespace talvex
