#pragma once
// A floating panel window: frameless, translucent, above other windows and
// never activated — shown without activation, no keyboard focus, and on X11 a
// notification window whose WM_HINTS tell the window manager not to give it
// input focus when clicked — so typing keeps going to the application the
// user works in. It paints a rounded backing that is also its window shape
// (without a compositor the transparent corners would otherwise show as
// black), and fades its opacity in and out. The status HUD and the caption bar
// are built on it. Main thread only.
#include "hud/HudModel.h"

#include <QColor>
#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvex {

class FloatingPanel : public QWidget {
public:
    enum class Mouse {
        passesThrough,  // never takes a click: the window below gets it
        whenAllowed,    // the subclass switches Qt::WindowTransparentForInput on its window
    };

    FloatingPanel(const QString& title, Mouse mouse);
    ~FloatingPanel() override;

    // The rounded backing: `fill`, with a `border` line of `borderWidth` when
    // both are visible, and corners of `cornerRadius` (at most half the height).
    void setBacking(const QColor& fill, const QColor& border, double borderWidth, double cornerRadius);

    // Places the window at `frame`, rounded to whole pixels.
    void setFrame(const hud::Rect& frame);
    // Shows the window above the others without activating it.
    void raiseWithoutActivating();
    // Hides at once; a running fade stops without reporting completion.
    void hideNow();
    // Sets the opacity at once, stopping a running fade.
    void setOpacityNow(double alpha);
    // Animates the opacity to `toAlpha`; `done` runs when the fade completes,
    // not when a newer fade, setOpacityNow or hideNow interrupts it.
    void fadeTo(double toAlpha, double seconds, QEasingCurve::Type curve, std::function<void()> done);

    // The primary screen's full and visible (without panels and docks) frames,
    // or nothing without a screen.
    static std::optional<hud::Rect> primaryScreenFrame();
    static std::optional<hud::Rect> primaryVisibleFrame();
    static hud::Rect toRect(const QRect& r);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stopFade();
    void updateMask();
    [[nodiscard]] double radiusFor(double height) const;

    QVariantAnimation fadeAnimation_;
    std::function<void()> fadeDone_;
    QColor fill_;
    QColor border_;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
};

// A floating panel that is also the window behind a controller's surface
// interface (HudSurface, CaptionSurface), answering its window calls.
template <class Surface>
class FloatingSurface : public FloatingPanel, public Surface {
public:
    using FloatingPanel::FloatingPanel;

    std::optional<hud::Rect> mainVisibleFrame() override { return primaryVisibleFrame(); }
    void setGeometry(const hud::Rect& frame) override { setFrame(frame); }
    void orderFront() override { raiseWithoutActivating(); }
    void orderOut() override { hideNow(); }
    [[nodiscard]] bool isOrderedFront() const override { return isVisible(); }
};

}  // namespace talvex
