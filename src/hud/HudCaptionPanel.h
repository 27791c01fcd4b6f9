#pragma once
// The Qt window of the live caption bar: a floating bar, never activated and
// transparent to the mouse. Two lines of large white text; longer text loses
// its beginning, so the newest words stay. Main thread only.
#include "hud/FloatingPanel.h"
#include "hud/LiveCaptionOverlay.h"

class QLabel;

namespace talvex {

class HudCaptionPanel : public FloatingSurface<CaptionSurface> {
public:
    HudCaptionPanel();
    ~HudCaptionPanel() override;

    std::optional<hud::Rect> mainScreenFrame() override;
    void setText(const std::string& text) override;
    void setAlpha(double alpha) override;
    void fade(double toAlpha, double seconds, std::function<void()> done) override;

    // The text as laid out in the label (after cutting its head), for tests.
    [[nodiscard]] QString shownText() const;

    // `text` if it fits in `maxLines` lines of `width` in `font`, else its end
    // after "…", cut at a character boundary, as much as fits.
    static QString headTruncated(const QString& text, const QFont& font, double width, int maxLines);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayoutText();

    QLabel* label_;
    QString fullText_;
};

}  // namespace talvex
