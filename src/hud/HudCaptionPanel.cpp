/*
 * Shows caption text in a floating bar that the mouse passes through, with a dark translucent
 * rounded backing and a centred, word-wrapped white label. setText stores the full text and
 * relayoutText fits it to the current width, and resizeEvent repeats the fit. headTruncated keeps
 * the longest end of the text that fits in two lines after an ellipsis. The window starts
 * transparent and changes opacity only through setAlpha and fade.
 */
#include "hud/HudCaptionPanel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace talvex {

namespace {
constexpr int kSideMargin = 24;
constexpr double kCornerRadius = 18;

// Asks for lines of the given width until the layout returns an invalid one, so the count ends
// when the text is used up. This wrap mode still breaks a word that is longer than the width.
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
    : FloatingSurface(QStringLiteral("Talvex Live Captions"), Mouse::passesThrough), label_(new QLabel(this)) {
    // A translucent backing in place of a blur.
    setBacking(QColor(0, 0, 0, 200), Qt::transparent, 0, kCornerRadius);

    QFont font = QGuiApplication::font();
    font.setPixelSize(19);
    font.setWeight(QFont::DemiBold);
    label_->setFont(font);
    // Plain text, so any markup characters in the words show as typed.
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    // Ignored size policies and the layout's missing size constraint keep a long caption from
    // asking for a bigger window. The window size set below decides the label's room.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    column->addWidget(label_, 1, Qt::AlignVCenter);
    column->setSizeConstraint(QLayout::SetNoConstraint);

    resize(int(LiveCaptionOverlay::kWidth), int(LiveCaptionOverlay::kHeight));
    setWindowOpacity(0.0);
}

HudCaptionPanel::~HudCaptionPanel() = default;

std::optional<hud::Rect> HudCaptionPanel::mainScreenFrame() {
    return primaryScreenFrame();
}

void HudCaptionPanel::setText(const std::string& text) {
    fullText_ = QString::fromStdString(text);
    relayoutText();
}

QString HudCaptionPanel::shownText() const {
    return label_->text();
}

void HudCaptionPanel::relayoutText() {
    // Measures inside both side margins, with a floor of 1; for example, a window 700 wide leaves
    // 652.
    const double width = std::max(1, this->width() - 2 * kSideMargin);
    label_->setText(headTruncated(fullText_, label_->font(), width, 2));
}

QString HudCaptionPanel::headTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (text.isEmpty() || lineCount(text, font, width) <= maxLines) return text;
    // Character boundaries (grapheme clusters), so a cut never splits a letter
    // from its marks.
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 past the end, which stops the loop. Boundaries at 0 and at the end
    // are left out, so each candidate start drops at least one grapheme and keeps at least one.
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
    // When even the shortest tail does not fit, only the ellipsis is shown.
    if (lo == starts.size()) return ellipsis;
    // Start at a word when one begins soon after the cut.
    qsizetype start = starts[lo];
    const qsizetype space = text.indexOf(QLatin1Char(' '), start);
    // Moves the start past a space that lies under 24 code units after the cut, unless that space
    // is the last character. For example, a cut at 100 with a space at 110 starts at 111.
    if (space >= 0 && space + 1 < text.size() && space - start < 24) start = space + 1;
    return ellipsis + text.mid(start);
}

void HudCaptionPanel::setAlpha(double alpha) {
    setOpacityNow(alpha);
}

void HudCaptionPanel::fade(double toAlpha, double seconds, std::function<void()> done) {
    fadeTo(toAlpha, seconds, QEasingCurve::InOutQuad, std::move(done));
}

void HudCaptionPanel::resizeEvent(QResizeEvent* event) {
    FloatingPanel::resizeEvent(event);  // reshapes the window
    relayoutText();
}

}  // namespace talvex
