#include "hud/HudCaptionPanel.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace talvex {

namespace {
constexpr int kSideMargin = 24;
constexpr double kCornerRadius = 18;

hud::Rect toRect(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

int lineCount(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}
}  // namespace

HudCaptionPanel::HudCaptionPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput),
      label_(new QLabel(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Talvex Live Captions"));

    QFont font = QGuiApplication::font();
    font.setPixelSize(19);
    font.setWeight(QFont::DemiBold);
    label_->setFont(font);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    column->addWidget(label_, 1, Qt::AlignVCenter);
    column->setSizeConstraint(QLayout::SetNoConstraint);

    connect(&fadeAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    connect(&fadeAnimation_, &QVariantAnimation::finished, this, [this] {
        auto done = std::move(fadeDone_);
        fadeDone_ = nullptr;
        if (done) done();
    });
    resize(int(LiveCaptionOverlay::kWidth), int(LiveCaptionOverlay::kHeight));
    setWindowOpacity(0.0);
}

HudCaptionPanel::~HudCaptionPanel() = default;

std::optional<hud::Rect> HudCaptionPanel::mainScreenFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return toRect(screen->geometry());
}

std::optional<hud::Rect> HudCaptionPanel::mainVisibleFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return toRect(screen->availableGeometry());
}

void HudCaptionPanel::setGeometry(const hud::Rect& frame) {
    QWidget::setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                               int(std::lround(frame.height))));
}

void HudCaptionPanel::setText(const std::string& text) {
    fullText_ = QString::fromStdString(text);
    relayoutText();
}

QString HudCaptionPanel::shownText() const {
    return label_->text();
}

void HudCaptionPanel::relayoutText() {
    const double width = std::max(1, this->width() - 2 * kSideMargin);
    label_->setText(headTruncated(fullText_, label_->font(), width, 2));
}

QString HudCaptionPanel::headTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (text.isEmpty() || lineCount(text, font, width) <= maxLines) return text;
    // Character boundaries (grapheme clusters), so a cut never splits a letter
    // from its marks.
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype pos = finder.toNextBoundary(); pos > 0 && pos < text.size(); pos = finder.toNextBoundary()) {
        starts.push_back(pos);
    }
    const QString ellipsis = QStringLiteral("\u2026");
    // The earliest start whose tail fits: fewer lines as the start moves right.
    std::size_t lo = 0, hi = starts.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (lineCount(ellipsis + text.mid(starts[mid]), font, width) <= maxLines) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo == starts.size()) return ellipsis;
    // Start at a word when one begins soon after the cut.
    qsizetype start = starts[lo];
    const qsizetype space = text.indexOf(QLatin1Char(' '), start);
    if (space >= 0 && space + 1 < text.size() && space - start < 24) start = space + 1;
    return ellipsis + text.mid(start);
}

void HudCaptionPanel::setAlpha(double alpha) {
    fadeAnimation_.stop();
    fadeDone_ = nullptr;
    setWindowOpacity(alpha);
}

void HudCaptionPanel::orderFront() {
    if (!isVisible()) show();
    raise();
}

void HudCaptionPanel::orderOut() {
    fadeAnimation_.stop();
    fadeDone_ = nullptr;
    hide();
}

bool HudCaptionPanel::isOrderedFront() const {
    return isVisible();
}

void HudCaptionPanel::fade(double toAlpha, double seconds, std::function<void()> done) {
    fadeAnimation_.stop();
    fadeDone_ = std::move(done);
    fadeAnimation_.setStartValue(windowOpacity());
    fadeAnimation_.setEndValue(toAlpha);
    fadeAnimation_.setDuration(std::max(1, int(std::lround(seconds * 1000))));
    fadeAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    fadeAnimation_.start();
}

void HudCaptionPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 200));  // translucent backing in place of a blur
    p.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

void HudCaptionPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMask();
    relayoutText();
}

void HudCaptionPanel::updateMask() {
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter p(&shape);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.end();
    setMask(shape);
}

}  // namespace talvex
