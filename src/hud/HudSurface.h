#pragma once
// What the status HUD needs from the window that shows it. The Qt panel
// (HudPanel) is the real one; the HUD's logic talks only to this interface so
// that its decisions can be checked without a display. Main thread only.
#include "config/Catalogues.h"
#include "hud/HudModel.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

class HudSurface {
public:
    virtual ~HudSurface() = default;

    // Width of `text` in the label's font, in points.
    virtual double labelWidth(const std::string& text) = 0;
    // The main screen's visible frame, or nothing without a screen.
    virtual std::optional<hud::Rect> mainVisibleFrame() = 0;
    virtual std::vector<hud::Rect> screenFrames() = 0;
    [[nodiscard]] virtual hud::Point origin() const = 0;

    virtual void setTheme(const hud::Backing& backing) = 0;
    // Message, indicator colour and which indicator shows.
    virtual void setContent(const std::string& message, const RGBA& color, hud::HudIndicator indicator) = 0;
    // The "Yes" and "No" buttons of the correction prompt.
    virtual void setButtonsVisible(bool visible) = 0;
    virtual void setBarHeights(const std::array<double, hud::kBarCount>& heights) = 0;
    virtual void setGeometry(const hud::Rect& frame) = 0;
    // Whether mouse events reach the panel (only while a prompt is up).
    virtual void setAcceptsMouse(bool accepts) = 0;

    // Shows the panel above other windows without activating it.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    [[nodiscard]] virtual bool isOrderedFront() const = 0;
    // Animates the opacity; `done` runs when the fade completes (not when a
    // newer fade interrupts it).
    virtual void fade(double toAlpha, double seconds, bool easeOut, std::function<void()> done) = 0;

    // Set by the HUD: the buttons and the end of a drag.
    std::function<void(bool)> onAnswer;
    std::function<void(hud::Point)> onPositionChanged;
};

}  // namespace talvex
