#pragma once
// The Qt window of the status HUD: a floating pill that never becomes the
// active window, also when clicked, so typing keeps going to the application
// the user works in. Main thread only.
#include "hud/FloatingPanel.h"
#include "hud/HudSurface.h"

#include <QPointF>

#include <optional>

class QPushButton;

namespace talvex {

class HudPanel : public FloatingSurface<HudSurface> {
public:
    HudPanel();
    ~HudPanel() override;

    double labelWidth(const std::string& text) override;
    std::vector<hud::Rect> screenFrames() override;
    [[nodiscard]] hud::Point origin() const override;
    void setTheme(const hud::Backing& backing) override;
    void setContent(const std::string& message, const RGBA& color, hud::HudIndicator indicator) override;
    void setButtonsVisible(bool visible) override;
    void setBarHeights(const std::array<double, hud::kBarCount>& heights) override;
    void setAcceptsMouse(bool accepts) override;
    void fade(double toAlpha, double seconds, bool easeOut, std::function<void()> done) override;

    // For tests: the buttons' centres in global coordinates and the message shown.
    [[nodiscard]] QPoint yesButtonCenter() const;
    [[nodiscard]] QPoint noButtonCenter() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool acceptsMouse() const { return acceptsMouse_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Indicator;
    class Dot;
    class Bars;
    class Label;

    void styleButtons();

    Dot* dot_;
    Bars* bars_;
    Label* label_;
    QPushButton* yesButton_;
    QPushButton* noButton_;
    hud::Backing backing_;
    bool acceptsMouse_ = false;
    std::optional<QPointF> initialLocation_;  // mouse-down point inside the panel
    QPoint originAtPress_;
};

}  // namespace talvex
