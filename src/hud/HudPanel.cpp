/*
 * Builds the status HUD window: a row with a dot or a bar waveform, a one-line label and Yes/No
 * buttons, painted over a themed backing. The controller supplies content, theme, bar heights and
 * mouse acceptance through the HudSurface overrides. When mouse input is enabled, a left-button
 * drag moves the window, and releasing it after a real move reports the new origin through
 * onPositionChanged. The button clicks report through onAnswer.
 */
#include "hud/HudPanel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace talvex {

namespace {
QColor toQColor(const RGBA& c) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a));
}

// labelWidth measures with the same font the label draws with, so panelWidth matches the drawn
// text.
QFont labelFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}
}  // namespace

// A small fixed-size shape filled with the message's colour.
class HudPanel::Indicator : public QWidget {
public:
    Indicator(QWidget* parent, QSize size, const QColor& color) : QWidget(parent), color_(color) {
        setFixedSize(size);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setColor(const QColor& c) {
        color_ = c;
        update();
    }

protected:
    // Draws the shape with the pen off and the brush in the colour.
    virtual void drawShape(QPainter& p) = 0;

    // Pen and brush are set once here, so each subclass draws only its geometry.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        drawShape(p);
    }

private:
    QColor color_;
};

// The steady round indicator of plain messages.
class HudPanel::Dot : public Indicator {
public:
    explicit Dot(QWidget* parent)
        : Indicator(parent, QSize(int(hud::kDotSize), int(hud::kDotSize)),
                    toQColor(RGBA{10 / 255.0, 132 / 255.0, 1.0, 1.0})) {}

protected:
    void drawShape(QPainter& p) override { p.drawEllipse(rect()); }
};

// Five rounded bars; only this small area repaints on each waveform frame.
class HudPanel::Bars : public Indicator {
public:
    explicit Bars(QWidget* parent)
        : Indicator(parent, QSize(int(hud::kWaveformWidth), int(hud::kWaveformHeight)), Qt::red) {
        // Flat bars of 4 show until the first setHeights call.
        heights_.fill(4);
    }
    void setHeights(const std::array<double, hud::kBarCount>& h) {
        heights_ = h;
        update();
    }

protected:
    void drawShape(QPainter& p) override {
        for (int i = 0; i < hud::kBarCount; ++i) {
            const hud::Rect r = hud::Waveform::barFrame(i, heights_[std::size_t(i)]);
            p.drawRoundedRect(QRectF(r.x, r.y, r.width, r.height), 1.5, 1.5);
        }
    }

private:
    std::array<double, hud::kBarCount> heights_{};
};

// One line of text, cut with "…" when the panel is narrower than the text
// (a message longer than the screen is wide).
class HudPanel::Label : public QWidget {
public:
    explicit Label(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }
    void setText(const QString& text) {
        text_ = text;
        update();
    }
    [[nodiscard]] const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        // Elides only when the layout gives the label less width than its text needs.
        const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString text_;
};

HudPanel::HudPanel()
    : FloatingSurface(QStringLiteral("Talvex HUD"), Mouse::whenAllowed),
      dot_(new Dot(this)),
      bars_(new Bars(this)),
      label_(new Label(this)),
      yesButton_(new QPushButton(QStringLiteral("Yes"), this)),
      noButton_(new QPushButton(QStringLiteral("No"), this)) {
    label_->setFont(labelFont());
    label_->setFocusPolicy(Qt::NoFocus);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_->setFixedHeight(int(hud::kPanelHeight) - 10);
    // No focus and no auto-default, so clicking or showing a button never takes keyboard input
    // from the active application.
    for (QPushButton* b : {yesButton_, noButton_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setFixedSize(50, 24);
        b->hide();
    }
    bars_->hide();

    auto* row = new QHBoxLayout(this);
    // Margins of 20 and spacing of 10 match panelWidth's 40 + 10. Hidden widgets take no room, so
    // only one spacing falls between the indicator and the label.
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(bars_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    row->addWidget(yesButton_, 0, Qt::AlignVCenter);
    row->addWidget(noButton_, 0, Qt::AlignVCenter);
    row->setSizeConstraint(QLayout::SetNoConstraint);

    connect(yesButton_, &QPushButton::clicked, this, [this] {
        if (onAnswer) onAnswer(true);
    });
    connect(noButton_, &QPushButton::clicked, this, [this] {
        if (onAnswer) onAnswer(false);
    });

    backing_ = hud::backingFor(HUDTheme::forIndex(0));
    setTheme(backing_);
    resize(int(hud::kMinPanelWidth), int(hud::kPanelHeight));
    setWindowOpacity(0.0);
    // Creates the native window now, so windowHandle exists when setAcceptsMouse sets the
    // input-transparency flag.
    create();
    setAcceptsMouse(false);
}

HudPanel::~HudPanel() = default;

double HudPanel::labelWidth(const std::string& text) {
    // Rounded up, so the label is never a fraction too narrow and elided.
    return std::ceil(QFontMetricsF(label_->font()).horizontalAdvance(QString::fromStdString(text)));
}

std::vector<hud::Rect> HudPanel::screenFrames() {
    std::vector<hud::Rect> frames;
    for (QScreen* s : QGuiApplication::screens()) frames.push_back(toRect(s->geometry()));
    return frames;
}

hud::Point HudPanel::origin() const {
    return {double(pos().x()), double(pos().y())};
}

void HudPanel::setTheme(const hud::Backing& backing) {
    backing_ = backing;
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, toQColor(backing.text));
    label_->setPalette(pal);
    label_->update();
    styleButtons();
    // backing_ must already hold the new theme, because styleButtons reads it.
    setBacking(toQColor(backing.fill), toQColor(backing.border), backing.borderWidth, backing.cornerRadius);
}

void HudPanel::styleButtons() {
    const QColor text = toQColor(backing_.text);
    const QString css = QStringLiteral(
                            "QPushButton { color: %1; background: rgba(%2,%3,%4,40); border: 1px solid rgba(%2,%3,%4,90);"
                            " border-radius: 7px; font-weight: 600; font-size: 12px; padding: 0 6px; }"
                            "QPushButton:pressed { background: rgba(%2,%3,%4,90); }")
                            .arg(text.name())
                            .arg(text.red())
                            .arg(text.green())
                            .arg(text.blue());
    yesButton_->setStyleSheet(css);
    noButton_->setStyleSheet(css);
}

void HudPanel::setContent(const std::string& message, const RGBA& color, hud::HudIndicator indicator) {
    label_->setText(QString::fromStdString(message));
    const QColor c = toQColor(color);
    dot_->setColor(c);
    // Both indicators get the colour, so switching between them keeps it.
    bars_->setColor(c);
    const bool wave = indicator != hud::HudIndicator::plain;
    dot_->setVisible(!wave);
    bars_->setVisible(wave);
}

void HudPanel::setButtonsVisible(bool visible) {
    yesButton_->setVisible(visible);
    noButton_->setVisible(visible);
}

void HudPanel::setBarHeights(const std::array<double, hud::kBarCount>& heights) {
    bars_->setHeights(heights);
}

void HudPanel::setAcceptsMouse(bool accepts) {
    acceptsMouse_ = accepts;
    // Turning input off ends any drag in progress, so a later move event cannot continue it.
    if (!accepts) initialLocation_.reset();
    // An empty input shape on X11: clicks fall through to the window below.
    if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowTransparentForInput, !accepts);
}

void HudPanel::fade(double toAlpha, double seconds, bool easeOut, std::function<void()> done) {
    fadeTo(toAlpha, seconds, easeOut ? QEasingCurve::OutQuad : QEasingCurve::InQuad, std::move(done));
}

QPoint HudPanel::yesButtonCenter() const {
    return yesButton_->mapToGlobal(yesButton_->rect().center());
}

QPoint HudPanel::noButtonCenter() const {
    return noButton_->mapToGlobal(noButton_->rect().center());
}

QString HudPanel::message() const {
    return label_->text();
}

void HudPanel::mousePressEvent(QMouseEvent* event) {
    if (!acceptsMouse_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Keeps the press point in panel coordinates, which is the cursor's offset from the top-left
    // corner.
    initialLocation_ = event->position();
    originAtPress_ = pos();
    event->accept();
}

void HudPanel::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a press that began while input was accepted go to QWidget.
    if (!initialLocation_ || !acceptsMouse_) return QWidget::mouseMoveEvent(event);
    // Places the top-left so that the grab point stays under the cursor. A press at (30,10) with
    // the cursor at (500,400) moves the window to (470,390).
    move((event->globalPosition() - *initialLocation_).toPoint());
    event->accept();
}

void HudPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!initialLocation_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    initialLocation_.reset();
    event->accept();
    // A click without movement is not a move: the panel keeps following the
    // default place.
    if (pos() != originAtPress_ && onPositionChanged) onPositionChanged(origin());
}

}  // namespace talvex
