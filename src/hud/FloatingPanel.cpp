/*
 * Implements the floating panel as a frameless top-level QWidget. The constructor sets window
 * flags and attributes so the panel never takes focus. paintEvent draws the rounded backing on a
 * cleared transparent surface, and updateMask cuts the window to the same rounded shape after each
 * backing change and resize. Opacity is driven by one QVariantAnimation: valueChanged sets
 * windowOpacity, and finished runs the pending fadeDone_ callback once. stopFade clears that
 * callback, so an interrupted fade never reports.
 */
#include "hud/FloatingPanel.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace talvex {

namespace {
// The flags go to the QWidget constructor so they are in place before the native window is
// created; WindowTransparentForInput is added only for passesThrough.
Qt::WindowFlags panelFlags(FloatingPanel::Mouse mouse) {
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    if (mouse == FloatingPanel::Mouse::passesThrough) flags |= Qt::WindowTransparentForInput;
    return flags;
}
}  // namespace

FloatingPanel::FloatingPanel(const QString& title, Mouse mouse) : QWidget(nullptr, panelFlags(mouse)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    if (mouse == Mouse::passesThrough) setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(title);

    connect(&fadeAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    connect(&fadeAnimation_, &QVariantAnimation::finished, this, [this] {
        // The callback is moved out and cleared before it runs, so a callback that starts a new
        // fade keeps the fadeDone_ it just set.
        auto done = std::move(fadeDone_);
        fadeDone_ = nullptr;
        if (done) done();
    });
}

FloatingPanel::~FloatingPanel() = default;

void FloatingPanel::setBacking(const QColor& fill, const QColor& border, double borderWidth, double cornerRadius) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    cornerRadius_ = cornerRadius;
    updateMask();
    update();
}

void FloatingPanel::setFrame(const hud::Rect& frame) {
    // Each field is rounded on its own, so x 10.5 becomes 11 and width 99.5 becomes 100.
    setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                      int(std::lround(frame.height))));
}

void FloatingPanel::raiseWithoutActivating() {
    // show() is called only when hidden, while raise() runs every time so a visible panel is put
    // back on top.
    if (!isVisible()) show();
    raise();
}

void FloatingPanel::hideNow() {
    stopFade();
    hide();
}

void FloatingPanel::setOpacityNow(double alpha) {
    stopFade();
    setWindowOpacity(alpha);
}

void FloatingPanel::fadeTo(double toAlpha, double seconds, QEasingCurve::Type curve, std::function<void()> done) {
    stopFade();
    fadeDone_ = std::move(done);
    // Starting from the current opacity lets an interrupted fade continue from where it stopped
    // instead of jumping.
    fadeAnimation_.setStartValue(windowOpacity());
    fadeAnimation_.setEndValue(toAlpha);
    // The duration is at least 1 ms, so 0 seconds becomes 1 ms and 0.25 becomes 250 ms, and even
    // an instant fade still ends through finished.
    fadeAnimation_.setDuration(std::max(1, int(std::lround(seconds * 1000))));
    fadeAnimation_.setEasingCurve(curve);
    fadeAnimation_.start();
}

void FloatingPanel::stopFade() {
    fadeAnimation_.stop();  // stop() does not emit finished()
    fadeDone_ = nullptr;
}

std::optional<hud::Rect> FloatingPanel::primaryScreenFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return toRect(screen->geometry());
}

std::optional<hud::Rect> FloatingPanel::primaryVisibleFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return toRect(screen->availableGeometry());
}

hud::Rect FloatingPanel::toRect(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

double FloatingPanel::radiusFor(double height) const {
    // The radius is capped at half the height, so a 30-pixel-high panel with cornerRadius 20 uses
    // 15 and gets fully round ends.
    return std::min(cornerRadius_, height / 2);
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode writes transparent pixels outright, alpha included, so nothing from an earlier
    // paint shows through; SourceOver is restored for the shape.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The stroke is centred on the path, so insetting by half the border width keeps it inside the
    // widget: a 2-pixel border gives a 1-pixel inset.
    const double inset = borderWidth_ / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const double radius = radiusFor(r.height());
    p.setBrush(fill_);
    if (borderWidth_ > 0 && border_.alpha() > 0) {
        p.setPen(QPen(border_, borderWidth_));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(r, radius, radius);
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mask bitmap matches the old size, so it is rebuilt after every resize.
    updateMask();
}

void FloatingPanel::updateMask() {
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter p(&shape);
    // The mask is a one-bit bitmap, so antialiasing is off and color1 pixels form the visible
    // region.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    // The mask uses the full rect with its own radius, so the painted backing, which is inset by
    // half the border, lies within it.
    const double radius = radiusFor(height());
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    p.end();
    setMask(shape);
}

}  // namespace talvex
