/*
 * Runs a setup wizard window whose steps, as listed in the looks table in renderStep, are welcome,
 * permissions, API key, engine, language, personalisation, HUD style, command mode and done. A
 * gradient LeftPanel sits beside a right-hand page. renderStep tears down and rebuilds that page's
 * header, body and content box each time step_ changes. goNext checks or saves the current step's
 * input before moving on, while goBack and the skip-key button only move the index. Choices
 * collect in config_, a copy of the owner's configuration taken at construction, and finish marks
 * onboarding complete in QSettings before handing that copy to onFinished_. The microphone probe
 * and the key test run through globalAsync and report back through runOnMain, and each callback
 * checks the shared alive_ flag that the destructor clears.
 */
#include "ui/OnboardingWindow.h"

#include "backends/gemini/GeminiEndpoint.h"
#include "backends/net/HttpFetch.h"
#include "config/KeychainStore.h"
#include "core/GlobalPool.h"
#include "core/PlatformText.h"
#include "core/Threading.h"
#include "hud/SystemPalette.h"
#include "hud/VisualCueHUD.h"
#include "ui/EngineChoiceList.h"
#include "ui/StatusSymbols.h"

#include <QApplication>
#include <QButtonGroup>
#include <QRadioButton>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cstdlib>

namespace talvex {

// ---- Settings, key test -------------------------------------------------------------

std::unique_ptr<QSettings> onboardingSettings::open() {
    // Each call returns a new native-format, per-user QSettings object; the callers here that
    // write call sync() before dropping it.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "talvex", "Talvex");
}

// Checks a key by requesting the model's metadata. Any 2xx status is valid, 500 and above is
// serverTrouble, and every other status, including 3xx and 4xx, is invalid. A thrown
// HttpFetchError means unreachable with status 0.
KeyTestResult validateGeminiKey(const std::string& key, const std::string& model, const std::string& baseURL) {
    std::string base = baseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string address = base + "/v1beta/models/" + model;
    // When refusalToSendKey rejects the address, no request is made and no header holding the key
    // is built; the result carries status 0.
    if (geminiendpoint::refusalToSendKey(address)) return {KeyTestOutcome::notAllowed, 0};
    HttpFetchOptions options;
    // Bounds how long the calling worker thread can block on a stalled connection.
    options.timeoutSeconds = 8;
    // The key travels in a request header, not in the URL.
    options.headers = {"x-goog-api-key: " + key};
    try {
        const HttpResponse response = httpGet(address, options);
        if (response.status >= 200 && response.status <= 299) return {KeyTestOutcome::valid, response.status};
        // For example, 503 lands here as serverTrouble, while 401 or 404 fall through to invalid.
        if (response.status >= 500) return {KeyTestOutcome::serverTrouble, response.status};
        return {KeyTestOutcome::invalid, response.status};
    } catch (const HttpFetchError&) {
        return {KeyTestOutcome::unreachable, 0};
    }
}

// Case-insensitive check of the first two characters: "hi_IN", "HI" and "hindi" give hindi.
// Anything shorter than two characters, including an empty locale, gives english, and so does
// every other prefix. The locale never selects mixed.
LanguageMode languageModeForLocale(const std::string& locale) {
    if (locale.size() >= 2 && (locale[0] == 'h' || locale[0] == 'H') && (locale[1] == 'i' || locale[1] == 'I'))
        return LanguageMode::hindi;
    return LanguageMode::english;
}

// The serverTrouble text embeds the status, for example "HTTP 503", and notAllowed names the
// environment variable that sets the base URL.
std::string keyTestMessage(const KeyTestResult& result) {
    switch (result.outcome) {
        case KeyTestOutcome::valid: return "\u2713 Key works!";
        case KeyTestOutcome::invalid: return "\u2717 Invalid key \u2014 check billing/project.";
        case KeyTestOutcome::serverTrouble:
            return "\u2717 Gemini had a problem (HTTP " + std::to_string(result.status) + ") \u2014 try again in a moment.";
        case KeyTestOutcome::unreachable: return "\u2717 Could not reach Gemini \u2014 check your connection.";
        case KeyTestOutcome::notAllowed:
            return std::string("\u2717 The key is sent only over HTTPS \u2014 check ") + geminiendpoint::kBaseURLEnvVar + ".";
    }
    // Reached only for an outcome value that no case handles, and yields an empty message.
    return {};
}

namespace {

// Takes 0–1 channel values and leaves alpha at full opacity.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// Fixed colours for the step gradients and icon backgrounds. Every "Soft" tint passes isBright, so
// icons drawn on them get a dark tint rather than white.
struct Palette {
    static QColor purple() { return rgb(0.4, 0.2, 0.9); }
    static QColor indigo() { return rgb(0.3, 0.1, 0.7); }
    static QColor violet() { return rgb(0.55, 0.1, 0.85); }
    static QColor blue() { return rgb(0.1, 0.4, 0.9); }
    static QColor cyan() { return rgb(0.05, 0.6, 0.85); }
    static QColor slate() { return rgb(0.25, 0.32, 0.4); }
    static QColor dark() { return rgb(0.1, 0.12, 0.16); }
    static QColor charcoal() { return rgb(0.08, 0.09, 0.12); }
    static QColor orange() { return rgb(0.9, 0.45, 0.1); }
    static QColor pink() { return rgb(0.85, 0.2, 0.5); }
    static QColor green() { return rgb(0.1, 0.7, 0.4); }
    static QColor teal() { return rgb(0.05, 0.55, 0.55); }
    static QColor purpleSoft() { return rgb(0.85, 0.78, 0.98); }
    static QColor slateSoft() { return rgb(0.8, 0.83, 0.87); }
    static QColor blueSoft() { return rgb(0.78, 0.87, 0.98); }
    static QColor orangeSoft() { return rgb(0.98, 0.88, 0.78); }
    static QColor darkSoft() { return rgb(0.82, 0.83, 0.86); }
    static QColor greenSoft() { return rgb(0.78, 0.96, 0.87); }
};

// Converts the shared SystemPalette colour, alpha included, for use in Qt palettes and style
// sheets.
QColor systemColor(SystemColor c) {
    const RGBA v = SystemPalette::color(c);
    return QColor::fromRgbF(float(v.r), float(v.g), float(v.b), float(v.a));
}
QColor toQColor(const RGBA& v) { return QColor::fromRgbF(float(v.r), float(v.g), float(v.b), float(v.a)); }

// The keyboard step's offer on Wayland when the keyboard devices cannot be read.
constexpr const char* kPortalHotkeyOffer =
    "Hold Ctrl+Alt+Space to talk in every app: the desktop binds it for Talvex (its dialog may let you pick other "
    "keys). Or join the input group for a single key like Left Control \u2014 but that group can read every key "
    "typed, passwords included.";
constexpr const char* kPortalHotkeyBound =
    "Ctrl+Alt+Space is bound through the desktop: hold it to talk. The keyboard line above shows how keys are read.";

// Weights the channels by perceived luminance and compares the sum with 0.65. Example: purpleSoft
// (0.85, 0.78, 0.98) gives about 0.82 and counts as bright, while purple (0.4, 0.2, 0.9) gives
// about 0.34 and does not.
bool isBright(const QColor& c) { return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF() > 0.65; }

// The symbols as pictures: our own drawing where we have one, else an emoji.
QString symbolGlyph(const std::string& name) {
    // Searched linearly by exact name; the table is short, so the cost of a scan per call is
    // small.
    static const std::pair<const char*, const char*> table[] = {
        {"mic.fill", "\U0001F399\uFE0F"},
        {"lock.shield.fill", "\U0001F510"},
        {"key.fill", "\U0001F511"},
        {"person.fill", "\U0001F464"},
        {"rectangle.on.rectangle.angled", "\U0001F3A8"},
        {"wand.and.stars", "\u2728"},
        {"checkmark.circle.fill", "\u2705"},
        {"bubble.left.fill", "\U0001F4AC"},
        {"accessibility", "\u267F"},
        {"keyboard", "\u2328\uFE0F"},
        {"hand.draw", "\u270D\uFE0F"},
        {"option", "\u2325"},
        {"control", "\u2303"},
        {"sparkles", "\u2728"},
        {"text.bubble", "\U0001F4AC"},
        {"gearshape", "\u2699\uFE0F"},
        {"ear", "\U0001F442"},
        {"globe", "\U0001F310"},
    };
    for (const auto& [key, glyph] : table)
        if (name == key) return QString::fromUtf8(glyph);
    // Any name missing from the table is drawn as a plain filled circle.
    return QStringLiteral("\u25CF");
}

// Our own microphone drawing in one colour.
QPixmap micPixmap(int size, const QColor& color) {
    // Starts from the status icon rendered at the requested square size.
    QPixmap pm = statusSymbolIcon("mic.fill").pixmap(size, size);
    QPainter p(&pm);
    // SourceIn keeps the icon's alpha shape and replaces every visible pixel with the given
    // colour, giving a one-colour silhouette.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

// Based on the application font, so the family follows the desktop. The pixel size is rounded to
// the nearest integer: 13.5 becomes 14, 11.5 becomes 12 and 12.5 becomes 13.
QFont sizedFont(double pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPixelSize(int(pixelSize + 0.5));
    f.setWeight(weight);
    return f;
}

// With no parent, the label is reparented when a caller adds it to a layout.
QLabel* makeLabel(const QString& text, double size, QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(sizedFont(size, weight));
    return l;
}

// Sets the text roles that labels (WindowText), line edits (Text) and buttons (ButtonText) paint
// with, so one call works for all three. Children inherit the palette, which is how rightPanel_
// gives its whole page dark text.
void setTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// A pill-shaped button: dark background that lightens under the pointer.
class PillButton : public QPushButton {
public:
    // The hover animation moves the grey level from 0.08 to 0.15 over 120 ms, and each
    // intermediate value repaints the button through level_.
    explicit PillButton(QWidget* parent) : QPushButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFont(sizedFont(15, QFont::DemiBold));
        setFlat(true);
        hover_.setDuration(120);
        hover_.setStartValue(0.08);
        hover_.setEndValue(0.15);
        QObject::connect(&hover_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            level_ = v.toDouble();
            update();
        });
    }

protected:
    void enterEvent(QEnterEvent* e) override {
        // Entering plays the fade toward the lighter 0.15.
        hover_.setDirection(QAbstractAnimation::Forward);
        hover_.start();
        QPushButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        // Leaving plays the fade backward toward the resting 0.08.
        hover_.setDirection(QAbstractAnimation::Backward);
        hover_.start();
        QPushButton::leaveEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        // The radius is capped at 25 and at half the height, so the 50-pixel continue button gets
        // radius 25 and fully round ends.
        path.addRoundedRect(r, std::min(25.0, r.height() / 2), std::min(25.0, r.height() / 2));
        p.fillPath(path, QColor::fromRgbF(float(level_), float(level_), float(level_)));
        // The focus ring is drawn only while the button has keyboard focus, since the flat custom
        // paint shows no other focus cue.
        if (hasFocus()) {
            p.setPen(QPen(QColor(255, 255, 255, 90), 2));
            p.drawPath(path);
        }
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, text());
    }

private:
    QVariantAnimation hover_;
    // Starts at the animation's start value, so the first paint matches the un-hovered look.
    double level_ = 0.08;
};

// A rounded card that reacts to clicks.
class Card : public QWidget {
public:
    // fill, border and borderWidth are read at paint time; the code here sets them before the card
    // is first shown.
    explicit Card(QWidget* parent, double radius = 12) : QWidget(parent), radius_(radius) {}
    std::function<void()> onClick;
    QColor fill = QColor(0, 0, 0, 10);
    QColor border = QColor(0, 0, 0, 30);
    double borderWidth = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Insets by half the stroke width so the whole border lies inside the widget; borderWidth
        // 2 insets by 1 pixel.
        const double inset = borderWidth / 2;
        const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        p.setPen(QPen(border, borderWidth));
        p.setBrush(fill);
        p.drawRoundedRect(r, radius_, radius_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Fires on release only when the pointer is still inside the card, so dragging off before
        // releasing cancels the click. An empty onClick does nothing.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
    }

private:
    double radius_;
};

// Builds one of three renderings. The microphone becomes a grey pixmap four pixels larger than
// size, control and option become key-cap text reading "Ctrl" or "Alt", and any other name becomes
// a glyph. The width is fixed at 1.8 × size, which is 28 pixels for size 16.
QLabel* symbolLabel(const std::string& symbol, double size, QWidget* parent) {
    auto* l = new QLabel(parent);
    if (symbol == "mic.fill") {
        l->setPixmap(micPixmap(int(size + 4), QColor(60, 60, 70)));
    } else if (symbol == "control" || symbol == "option") {
        // Key caps, as the keys are labelled on a PC keyboard.
        l->setText(symbol == "control" ? "Ctrl" : "Alt");
        // Size 16 gives 9.92, which sizedFont rounds to a 10-pixel font, with a fixed height of
        // int(20) = 20 pixels.
        l->setFont(sizedFont(size * 0.62, QFont::DemiBold));
        l->setFixedHeight(int(size * 1.25));
        l->setStyleSheet("QLabel { border: 1px solid #b8b8c2; border-bottom-width: 2px; border-radius: 4px; "
                         "background: white; padding: 1px 0; }");
    } else {
        l->setText(symbolGlyph(symbol));
        l->setFont(sizedFont(size, QFont::Medium));
    }
    l->setAlignment(Qt::AlignCenter);
    l->setFixedWidth(int(size * 1.8));
    return l;
}

// A row with a symbol and a text (welcome, done).
QWidget* symbolRow(const std::string& symbol, const QString& text, int height, QWidget* parent, bool card) {
    // Only the card variant gets the rounded background; the done step passes false for plain
    // rows. The 460-pixel width matches contentBox_.
    QWidget* row = card ? static_cast<QWidget*>(new Card(parent, 10)) : new QWidget(parent);
    row->setFixedSize(460, height);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 0, 12, 0);
    h->setSpacing(10);
    h->addWidget(symbolLabel(symbol, 16, row));
    auto* l = makeLabel(text, 13.5, QFont::Medium, row);
    h->addWidget(l, 1);
    return row;
}

}  // namespace

// ---- Supporting views -------------------------------------------------------------

class OnboardingWindow::LeftPanel : public QWidget {
public:
    explicit LeftPanel(QWidget* parent) : QWidget(parent) {}
    // Stores the step's symbol and gradient ends and schedules a repaint; renderStep calls this on
    // every step change.
    void configure(const std::string& symbol, QColor from, QColor to) {
        symbol_ = symbol;
        from_ = from;
        to_ = to;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient runs diagonally from the top-left to the bottom-right corner.
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, from_);
        g.setColorAt(1, to_);
        p.fillRect(rect(), g);
        // A 120 × 120 box centred in the panel; at the fixed width of 300, x is 90.
        const QRect box(width() / 2 - 60, height() / 2 - 60, 120, 120);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 38));
        // The translucent halo extends 22 pixels beyond the box on each side, so it is 164 pixels
        // across.
        p.drawEllipse(box.adjusted(-22, -22, 22, 22));
        if (symbol_ == "mic.fill") {
            // Insetting 22 on each side leaves 76 × 76, the same size micPixmap renders, so the
            // pixmap is not scaled.
            p.drawPixmap(box.adjusted(22, 22, -22, -22), micPixmap(76, Qt::white));
        } else {
            p.setPen(Qt::white);
            p.setFont(sizedFont(72));
            p.drawText(box, Qt::AlignCenter, symbolGlyph(symbol_));
        }
    }

private:
    // The defaults match step 0's look, so a paint before the first configure already shows the
    // welcome colours.
    std::string symbol_ = "mic.fill";
    QColor from_ = Palette::purple();
    QColor to_ = Palette::indigo();
};

class OnboardingWindow::DotsView : public QWidget {
public:
    // Fixed at 128 × 10, so the dot spacing depends only on kStepCount.
    explicit DotsView(QWidget* parent) : QWidget(parent) { setFixedSize(128, 10); }
    void setCurrent(int current) {
        current_ = current;
        // The accessible name is one-based, so step index 0 reads "Step 1 of …".
        setAccessibleName(QString("Step %1 of %2").arg(current + 1).arg(kStepCount));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Spreads the dots over the full width. For example, with kStepCount 9 the gap is (128 −
        // 72) / 8 = 7, which puts the dots at x = 0, 15, 30 … 120, and the last one ends exactly
        // at 128.
        const double dot = 8, gap = (width() - kStepCount * dot) / (kStepCount - 1);
        for (int i = 0; i < kStepCount; ++i) {
            // The current step's dot is nearly black and the rest are light grey.
            const double level = i == current_ ? 0.1 : 0.82;
            p.setBrush(QColor::fromRgbF(float(level), float(level), float(level)));
            p.drawEllipse(QRectF(i * (dot + gap), 1, dot, dot));
        }
    }

private:
    int current_ = 0;
};

// ---- The window -------------------------------------------------------------------

OnboardingWindow::OnboardingWindow(ConfigurationOwner& owner, bool isTour,
                                   std::function<void(const FlowConfig&)> onFinished, OnboardingDesktop desktop,
                                   std::string defaultUserName)
    : QWidget(nullptr, Qt::Window),
      configOwner_(owner),
      config_(owner.current()),
      isTour_(isTour),
      onFinished_(std::move(onFinished)),
      desktop_(std::move(desktop)),
      defaultUserName_(std::move(defaultUserName)) {
    // Construction only sets window properties. The page widgets are created later by build(),
    // which present() calls.
    setObjectName("onboardingWindow");
    setWindowTitle("Welcome to Talvex");
    setWindowIcon(applicationIcon());
    // 860 × 560 fits the 300-pixel left panel beside a right panel holding the 460-wide content
    // plus 50-pixel margins on each side.
    setFixedSize(860, 560);
}

// Clears the shared flag so that main-thread callbacks queued by pollMicrophone and testAPIKey,
// which hold only a weak_ptr, return without touching the window.
OnboardingWindow::~OnboardingWindow() { *alive_ = false; }

void OnboardingWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(250, 250, 252));
}

void OnboardingWindow::build() {
    // Guarded by built_, so presenting the window again reuses the existing widgets instead of
    // stacking a second layout.
    if (built_) return;
    built_ = true;
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    leftPanel_ = new LeftPanel(this);
    leftPanel_->setFixedWidth(300);
    outer->addWidget(leftPanel_);

    rightPanel_ = new QWidget(this);
    setTextColor(rightPanel_, QColor(28, 28, 32));
    outer->addWidget(rightPanel_, 1);
    auto* right = new QVBoxLayout(rightPanel_);
    right->setContentsMargins(50, 18, 50, 28);
    right->setSpacing(0);

    // Back on the left, the dots in the middle of the same row.
    auto* top = new QWidget(rightPanel_);
    top->setFixedHeight(28);
    auto* topGrid = new QGridLayout(top);
    topGrid->setContentsMargins(0, 0, 0, 0);
    backBtn_ = new QPushButton("\u2039 Back", top);
    backBtn_->setObjectName("backButton");
    backBtn_->setFlat(true);
    backBtn_->setCursor(Qt::PointingHandCursor);
    backBtn_->setFont(sizedFont(13, QFont::Medium));
    backBtn_->setStyleSheet("QPushButton { border: none; padding: 0; color: #5a5a64; text-align: left; }"
                            "QPushButton:hover { color: #1c1c20; }");
    // The lambda is tied to this window, so the connection goes away with it.
    QObject::connect(backBtn_, &QPushButton::clicked, this, [this] { goBack(); });
    dotsView_ = new DotsView(top);
    topGrid->addWidget(backBtn_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The back button and the dots share grid cell 0,0 with different alignments, so the dots stay
    // centred across the whole row whatever the button's width.
    topGrid->addWidget(dotsView_, 0, 0, Qt::AlignCenter);
    right->addWidget(top);
    right->addSpacing(16);

    iconBox_ = new QLabel(rightPanel_);
    iconBox_->setObjectName("iconBox");
    iconBox_->setFixedSize(44, 44);
    iconBox_->setAlignment(Qt::AlignCenter);
    iconBox_->setFont(sizedFont(20, QFont::Medium));
    right->addWidget(iconBox_);
    right->addSpacing(14);

    titleLbl_ = makeLabel("", 25, QFont::Bold, rightPanel_);
    titleLbl_->setObjectName("titleLabel");
    titleLbl_->setWordWrap(true);
    right->addWidget(titleLbl_);
    right->addSpacing(8);
    bodyLbl_ = makeLabel("", 13.5, QFont::Normal, rightPanel_);
    bodyLbl_->setObjectName("bodyLabel");
    bodyLbl_->setWordWrap(true);
    setTextColor(bodyLbl_, QColor(95, 95, 105));
    right->addWidget(bodyLbl_);
    right->addSpacing(16);

    contentBox_ = new QWidget(rightPanel_);
    contentBox_->setObjectName("contentBox");
    contentBox_->setFixedWidth(460);
    contentLayout_ = new QVBoxLayout(contentBox_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(10);
    right->addWidget(contentBox_);
    // The stretch pushes the continue and skip buttons to the bottom of the panel whatever the
    // step's content height.
    right->addStretch(1);

    contBtn_ = new PillButton(rightPanel_);
    contBtn_->setObjectName("continueButton");
    contBtn_->setFixedSize(460, 50);
    contBtn_->setDefault(true);
    // Each click goes through goNext, which may refuse to advance.
    QObject::connect(contBtn_, &QPushButton::clicked, this, [this] { goNext(); });
    right->addWidget(contBtn_);
    // The key step's second way on.
    skipKeyBtn_ = new QPushButton("Continue without a key", rightPanel_);
    skipKeyBtn_->setObjectName("skipKeyButton");
    skipKeyBtn_->setFlat(true);
    skipKeyBtn_->setCursor(Qt::PointingHandCursor);
    skipKeyBtn_->setFont(sizedFont(13, QFont::Medium));
    skipKeyBtn_->setFixedSize(460, 26);
    skipKeyBtn_->setStyleSheet("QPushButton { border: none; padding: 0; color: #3d5a9e; }"
                               "QPushButton:hover { color: #1c1c20; text-decoration: underline; }");
    QObject::connect(skipKeyBtn_, &QPushButton::clicked, this, [this] { continueWithoutKey(); });
    right->addWidget(skipKeyBtn_);
    // Hidden until renderStep shows it, which happens only on the key step.
    skipKeyBtn_->hide();
}

void OnboardingWindow::present() {
    // Builds the widgets on first use only.
    build();
    // Resets the per-run selections: step, chips, pending HUD pick and language. config_ itself is
    // not reset here.
    step_ = 0;
    selectedChips_.clear();
    selectedHUDIndex_ = -1;
    // The tour starts from the user's language; the first start from the locale.
    selectedLanguage_ = isTour_ ? configOwner_.current().languageMode : languageModeForLocale(desktop_.locale);
    renderStep(false);
    // Centres the window on the primary screen's available area; with no screen, the position is
    // left unchanged.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
}

void OnboardingWindow::setStatus(QLabel* label, const std::string& text, const QColor& color) {
    // Tolerates null because callers pass the result of findChild, which is null when the label is
    // not on the current page.
    if (!label) return;
    label->setText(QString::fromStdString(text));
    setTextColor(label, color);
}

// Tears down the previous step's content and rebuilds the header and content for step_. Every
// navigation and any in-step change that needs a fresh page goes through here.
void OnboardingWindow::renderStep(bool animated) {
    if (permPollTimer_) {
        // Stops the permission poll first, so it cannot rebuild cards after they are gone.
        permPollTimer_->stop();
        permPollTimer_->deleteLater();
        permPollTimer_ = nullptr;
    }
    // Clearing permCards_ makes refreshPermissionCards, including a late microphone callback,
    // return early on other steps.
    permCards_ = nullptr;
    if (languageGroup_) languageGroup_->deleteLater();
    languageGroup_ = nullptr;
    while (QLayoutItem* item = contentLayout_->takeAt(0)) delete item;
    // The engine list stays alive (a download may be running), out of the page.
    if (engineList_) {
        engineList_->hide();
        engineList_->setParent(this);
        engineList_->hide();
    }
    // Out of the window at once (the view being clicked may still be on the
    // stack, so it is deleted later).
    for (QWidget* w : contentBox_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    // Restores the default spacing, because several fill methods change it for their own step.
    contentLayout_->setSpacing(10);
    dotsView_->setCurrent(step_);
    // Back appears from step 1 on; the skip-key button appears only on the key step.
    backBtn_->setVisible(step_ >= 1);
    skipKeyBtn_->setVisible(step_ == 2);

    struct StepLook {
        QColor from, to;
        const char* symbol;
        const char* icon;
        QColor iconBg;
        QString title, body, button;
    };
    // The platformText values are converted with explicit lengths rather than as null-terminated
    // strings.
    const QString computer = QString::fromUtf8(platformText::onYourComputer.data(), qsizetype(platformText::onYourComputer.size()));
    const QString tray = QString::fromUtf8(platformText::trayName.data(), qsizetype(platformText::trayName.size()));
    const QString commandKey =
        QString::fromUtf8(platformText::commandKeyName.data(), qsizetype(platformText::commandKeyName.size()));
    QString doneTitle = "You're all set!";
    // Read on every render, so a name saved at the personalise step appears in the done title, as
    // in "You're all set, <name>!". A blank stored name keeps the generic title.
    if (const QString name = onboardingSettings::open()->value(onboardingSettings::kUserNameKey).toString().trimmed();
        !name.isEmpty())
        doneTitle = "You're all set, " + name + "!";
    // Indexed by step_, so the order of entries must match the case order of the switch below.
    const StepLook looks[kStepCount] = {
        {Palette::purple(), Palette::indigo(), "mic.fill", "mic.fill", Palette::purpleSoft(),
         "Dictate anywhere\nwith your voice.",
         "Talvex types wherever your cursor is \u2014 in any app " + computer +
             ", powered by Gemini AI.\nSetup takes about 2 minutes.",
         "Get Started"},
        {Palette::slate(), Palette::dark(), "lock.shield.fill", "lock.shield.fill", Palette::slateSoft(),
         "Grant permissions",
         QString::fromUtf8(platformText::permissionsBody.data(), qsizetype(platformText::permissionsBody.size())),
         "Continue"},
        {Palette::blue(), Palette::cyan(), "key.fill", "key.fill", Palette::blueSoft(), "Add your Gemini API key",
         "With a key, Gemini cleans up and punctuates what you say.\nGet a free key at aistudio.google.com in "
         "30 seconds \u2014 or go on without one.",
         "Save & Continue"},
        {Palette::teal(), Palette::blue(), "ear", "ear", Palette::greenSoft(), "How Talvex hears you",
         "Choose the engine that turns your voice into text. Speeds are estimated for this computer.", "Continue"},
        {Palette::violet(), Palette::purple(), "globe", "globe", Palette::purpleSoft(), "Which language do you speak?",
         "Talvex writes what you say in this language. You can change it anytime in Settings \u2192 AI.",
         "Continue"},
        {Palette::orange(), Palette::pink(), "person.fill", "person.fill", Palette::orangeSoft(),
         "Personalize your\nexperience", "Tell us a little about yourself so Talvex can make better suggestions.",
         "Continue"},
        {Palette::dark(), Palette::charcoal(), "rectangle.on.rectangle.angled", "rectangle.on.rectangle.angled",
         Palette::darkSoft(), "Choose your HUD style",
         "Pick how the indicator looks when you dictate. You can change this anytime in Settings.", "Continue"},
        {Palette::purple(), Palette::violet(), "wand.and.stars", "wand.and.stars", Palette::purpleSoft(),
         "Meet Command Mode",
         "Select any text, hold " + commandKey + ", speak an instruction \u2014 Talvex rewrites it instantly.",
         "Continue"},
        {Palette::green(), Palette::teal(), "checkmark.circle.fill", "checkmark.circle.fill", Palette::greenSoft(),
         doneTitle, "Talvex is live in your " + tray + ".\nHold Left Control anywhere to start dictating.",
         "Start Dictating"},
    };
    // step_ stays within 0 … kStepCount − 1, because goNext, goBack and continueWithoutKey each
    // check the bounds before moving it.
    const StepLook& look = looks[step_];
    leftPanel_->configure(look.symbol, look.from, look.to);
    // Bright icon backgrounds get a near-black icon and dark ones get white, chosen by isBright.
    const QColor tint = isBright(look.iconBg) ? QColor::fromRgbF(0.15f, 0.15f, 0.15f) : QColor(Qt::white);
    iconBox_->setStyleSheet(QString("QLabel { background: %1; border-radius: 10px; color: %2; }")
                                .arg(look.iconBg.name(), tint.name()));
    // Each branch clears the other kind of content so that an icon from the previous step does not
    // remain.
    if (std::string(look.icon) == "mic.fill") {
        iconBox_->setText({});
        iconBox_->setPixmap(micPixmap(22, tint));
    } else {
        iconBox_->setPixmap({});
        iconBox_->setText(symbolGlyph(look.icon));
    }
    titleLbl_->setText(look.title);
    bodyLbl_->setText(look.body);
    contBtn_->setText(look.button);

    // Each fill method adds its widgets to contentLayout_ and may set step state such as
    // permCards_, languageGroup_ or the poll timer.
    switch (step_) {
        case 0: fillWelcome(); break;
        case 1: fillPermissions(); break;
        case 2: fillAPIKey(); break;
        case 3: fillEngines(); break;
        case 4: fillLanguage(); break;
        case 5: fillPersonalise(); break;
        case 6: fillHUDStyle(); break;
        case 7: fillCommandMode(); break;
        case 8: fillDone(); break;
        default: break;
    }

    if (animated) {
        // Fades the new page in from transparent over 180 ms.
        auto* effect = new QGraphicsOpacityEffect(rightPanel_);
        rightPanel_->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(180);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // Clearing the effect when the fade finishes deletes it, and the animation, its child,
        // goes with it, so the panel is not painted through an effect afterwards.
        QObject::connect(fade, &QPropertyAnimation::finished, rightPanel_, [panel = rightPanel_] {
            panel->setGraphicsEffect(nullptr);
        });
        fade->start();
    }
}

// ---- Step contents --------------------------------------------------------------

void OnboardingWindow::fillWelcome() {
    // Three 42-pixel card rows that list the main features.
    contentLayout_->addWidget(symbolRow("mic.fill", "Dictate in any app instantly", 42, contentBox_, true));
    contentLayout_->addWidget(symbolRow("wand.and.stars", "Transform text with voice commands", 42, contentBox_, true));
    contentLayout_->addWidget(symbolRow("bubble.left.fill", "Wake word, AI modes, and more", 42, contentBox_, true));
}

void OnboardingWindow::fillPermissions() {
    // Entering the step asks for what can be asked for: the accessibility bus
    // is switched on when it is off. The microphone needs no grant on Linux;
    // its card follows the sound server.
    if (desktop_.enableAccessibility && !accessibilityGranted()) desktop_.enableAccessibility();
    permCards_ = new QWidget(contentBox_);
    permCards_->setObjectName("permissionCards");
    auto* v = new QVBoxLayout(permCards_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    contentLayout_->addWidget(permCards_);
    // The offer appears only when the callback exists and returns true.
    if (desktop_.offerPortalHotkey && desktop_.offerPortalHotkey()) {
        // Wayland keeps other apps' keys from Talvex: a combination bound by
        // the desktop works everywhere; the input group is the alternative.
        auto* offer = new QWidget(contentBox_);
        offer->setObjectName("portalHotkeyOffer");
        auto* h = new QHBoxLayout(offer);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        // A keyboard backend of "portal" means the combination is already bound, so only the
        // confirmation text is shown and no button.
        const bool bound = configOwner_.current().keyboardBackend == "portal";
        auto* text = makeLabel(bound ? QString::fromUtf8(kPortalHotkeyBound) : QString::fromUtf8(kPortalHotkeyOffer), 11,
                               QFont::Normal, offer);
        text->setWordWrap(true);
        text->setObjectName("portalHotkeyText");
        setTextColor(text, QColor(70, 70, 80));
        h->addWidget(text, 1);
        if (!bound) {
            auto* bind = new QPushButton("Use Ctrl+Alt+Space", offer);
            bind->setObjectName("portalHotkeyButton");
            bind->setCursor(Qt::PointingHandCursor);
            bind->setFixedHeight(30);
            bind->setStyleSheet("QPushButton { border: 1px solid #3d7be0; border-radius: 8px; background: white; "
                                "color: #1c4fb0; padding: 0 12px; font-weight: 600; }"
                                "QPushButton:hover { background: #eef4ff; }");
            // After binding, the step is rebuilt so that the bound state is read again from the
            // owner's configuration.
            QObject::connect(bind, &QPushButton::clicked, this, [this] {
                if (desktop_.bindPortalHotkey) desktop_.bindPortalHotkey();
                renderStep(false);
            });
            h->addWidget(bind, 0, Qt::AlignVCenter);
        }
        contentLayout_->addWidget(offer);
        // Tighter spacing keeps the extra offer row within the page.
        contentLayout_->setSpacing(6);
    }
    // One immediate refresh and probe, then the timer repeats both every 800 ms until renderStep
    // or finish stops it.
    refreshPermissionCards();
    pollMicrophone();
    permPollTimer_ = new QTimer(this);
    permPollTimer_->setInterval(800);
    QObject::connect(permPollTimer_, &QTimer::timeout, this, [this] {
        refreshPermissionCards();
        pollMicrophone();
    });
    permPollTimer_->start();
}

bool OnboardingWindow::accessibilityGranted() const {
    // False when the callback is missing or reports no value.
    return desktop_.accessibilityEnabled && desktop_.accessibilityEnabled().value_or(false);
}

void OnboardingWindow::pollMicrophone() {
    // Only one probe runs at a time, so ticks every 800 ms cannot pile up behind a slow probe.
    // Nothing happens when no probe callback exists.
    if (microphoneQueryRunning_ || !desktop_.microphoneAvailable) return;
    microphoneQueryRunning_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The callback is copied so the worker thread does not read desktop_.
    auto query = desktop_.microphoneAvailable;
    globalAsync([this, alive, query] {
        const bool available = query();
        runOnMain([this, alive, available] {
            auto guard = alive.lock();
            // The window was destroyed while the probe ran, so nothing is touched.
            if (!guard || !*guard) return;
            // The busy flag is cleared on the main thread only, which lets the next tick start a
            // new probe.
            microphoneQueryRunning_ = false;
            const bool changed = microphoneGranted_ != available;
            microphoneGranted_ = available;
            // Cards are rebuilt only when the answer changes, not on every probe.
            if (changed) refreshPermissionCards();
        });
    });
}

void OnboardingWindow::refreshPermissionCards() {
    // Does nothing outside the permissions step.
    if (!permCards_) return;
    auto* v = static_cast<QVBoxLayout*>(permCards_->layout());
    while (QLayoutItem* item = v->takeAt(0)) delete item;
    for (QWidget* w : permCards_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    struct PermissionCardRow {
        const char* id;
        std::string symbol;
        QString title, detail;
        bool granted;
        bool required;
        std::function<void()> action;
    };
    const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    // Keyboard readiness comes from whether the listener is running, and counts as false when no
    // callback is set.
    const bool keyboard = desktop_.keyboardListenerRunning && desktop_.keyboardListenerRunning();
    QString keyboardDetail = text(platformText::keyboardCardDetail);
    // The detail starts from the platform text. A running listener's non-empty detail replaces it;
    // otherwise a non-empty problem report replaces it.
    if (keyboard && desktop_.keyboardDetail) {
        const std::string detail = desktop_.keyboardDetail();
        if (!detail.empty()) keyboardDetail = QString::fromStdString(detail);
    }
    if (!keyboard && desktop_.keyboardProblem) {
        const std::string problem = desktop_.keyboardProblem();
        if (!problem.empty()) keyboardDetail = QString::fromStdString(problem);
    }
    // Three rows. The microphone row is required and opens the sound settings. The accessibility
    // row is required, enables accessibility and then refreshes. The keyboard row is optional and
    // has no action.
    const std::vector<PermissionCardRow> cards = {
        {"permMicrophone", "mic.fill", "Microphone",
         microphoneGranted_ ? QString("Required for voice recording") : QString("Required for voice recording \u2014 checking\u2026"),
         microphoneGranted(), true, desktop_.openSoundSettings},
        {"permAccessibility", "accessibility", "Accessibility", text(platformText::accessibilityCardDetail),
         accessibilityGranted(), true,
         [this] {
             if (desktop_.enableAccessibility) desktop_.enableAccessibility();
             refreshPermissionCards();
         }},
        {"permKeyboard", "keyboard", text(platformText::keyboardCardTitle), keyboardDetail, keyboard, false, {}},
    };
    for (const PermissionCardRow& row : cards) {
        auto* card = new Card(permCards_);
        card->setObjectName(row.id);
        card->setFixedWidth(460);
        card->setMinimumHeight(56);
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(14, 8, 14, 8);
        h->setSpacing(12);
        h->addWidget(symbolLabel(row.symbol, 18, card));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = makeLabel(row.title, 13.5, QFont::DemiBold, card);
        auto* detail = makeLabel(row.detail, 11.5, QFont::Normal, card);
        detail->setWordWrap(true);
        setTextColor(detail, QColor(100, 100, 110));
        texts->addWidget(title);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        // Keyboard is information only: it never blocks, so a missing
        // listener reads "Unavailable" rather than "Required".
        const QString badgeText = row.granted ? "Granted" : (row.required ? "Required" : "Unavailable");
        auto* badge = makeLabel(badgeText, 11.5, QFont::DemiBold, card);
        badge->setObjectName("badge");
        const QColor badgeColor = row.granted ? systemColor(SystemColor::green)
                                               : (row.required ? systemColor(SystemColor::orange) : QColor(120, 120, 130));
        // The badge background is the badge colour at alpha 36 of 255, written in ARGB hex so the
        // style sheet keeps the transparency.
        badge->setStyleSheet(QString("QLabel { color: %1; background: %2; border-radius: 9px; padding: 2px 9px; }")
                                 .arg(badgeColor.name(), QColor(badgeColor.red(), badgeColor.green(), badgeColor.blue(), 36)
                                                             .name(QColor::HexArgb)));
        h->addWidget(badge, 0, Qt::AlignVCenter);
        // The accessible name pairs the title with the badge, such as "Microphone: Required".
        card->setAccessibleName(row.title + ": " + badgeText);
        // Only cards still missing a grant and having an action become clickable.
        if (!row.granted && row.action) {
            card->setCursor(Qt::PointingHandCursor);
            card->onClick = row.action;
        }
        permCards_->layout()->addWidget(card);
    }
}

void OnboardingWindow::fillAPIKey() {
    auto* link = new QPushButton("\u2192 Get a free key at aistudio.google.com", contentBox_);
    link->setObjectName("aiStudioLink");
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(sizedFont(13, QFont::Medium));
    // The link calls openAIStudio, which goes through desktop_.openURL.
    link->setStyleSheet(QString("QPushButton { color: %1; text-align: left; border: none; padding: 0; }").arg(Palette::blue().name()));
    QObject::connect(link, &QPushButton::clicked, this, [this] { openAIStudio(); });
    contentLayout_->addWidget(link, 0, Qt::AlignLeft);

    auto* field = new QLineEdit(contentBox_);
    field->setObjectName("apiKeyField");
    field->setAccessibleName("Gemini API key");
    // Password echo mode keeps a pasted key from showing on screen.
    field->setEchoMode(QLineEdit::Password);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    field->setFont(mono);
    field->setPlaceholderText("AIzaSy\u2026");
    field->setFixedHeight(36);
    field->setStyleSheet("QLineEdit { border: 1px solid #c8c8d0; border-radius: 8px; padding: 0 10px; background: white; }"
                         "QLineEdit:focus { border: 2px solid #3d7be0; padding: 0 9px; }");
    contentLayout_->addWidget(field);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* status = makeLabel("", 12.5, QFont::Medium, contentBox_);
    status->setObjectName("apiStatus");
    status->setWordWrap(true);
    auto* test = new QPushButton("Test Key", contentBox_);
    test->setObjectName("testKeyButton");
    test->setCursor(Qt::PointingHandCursor);
    test->setFixedHeight(28);
    test->setStyleSheet("QPushButton { border: 1px solid #c8c8d0; border-radius: 8px; background: white; padding: 0 14px; }"
                        "QPushButton:hover { background: #f0f0f4; }");
    QObject::connect(test, &QPushButton::clicked, this, [this] { testAPIKey(); });
    row->addWidget(status, 1);
    row->addWidget(test, 0, Qt::AlignTop);
    contentLayout_->addLayout(row);

    // A key from the environment wins over the keyring, as everywhere else.
    const char* env = config_.apiKeyEnvVar.empty() ? nullptr : std::getenv(config_.apiKeyEnvVar.c_str());
    const bool fromEnvironment = env && *env;
    const std::optional<std::string> stored = lookupGeminiAPIKey(config_);
    if (stored && !stored->empty()) {
        // Shows 24 bullets instead of the stored key. saveAPIKeyIfNeeded and testAPIKey treat an
        // all-bullet field as "keep what is stored", and the stored key itself is not placed in
        // the field.
        field->setText(QString(24, QChar(0x2022)));
        // The message names the environment variable when one is set, and otherwise says a key is
        // already saved.
        setStatus(status,
                  fromEnvironment ? "\u2713 Key found in " + config_.apiKeyEnvVar + " \u2014 continue"
                                  : "\u2713 Key already saved \u2014 continue or replace it",
                  systemColor(SystemColor::green));
    }
}

void OnboardingWindow::fillEngines() {
    // Created once and owned by the window. Later visits refresh it so it reflects a key added at
    // the previous step.
    if (!engineList_) {
        engineList_ = new EngineChoiceList(configOwner_, this);
        // The chosen backend is passed to desktop_.engineChosen when that callback exists.
        engineList_->onChosen = [this](TranscriptionBackend backend) {
            if (desktop_.engineChosen) desktop_.engineChosen(backend);
        };
    } else {
        engineList_->refresh();  // the key may have been added meanwhile
    }
    // Placed back into the page on each visit; renderStep moves it out again when the step
    // changes.
    engineList_->setParent(contentBox_);
    engineList_->setFixedSize(460, 262);
    contentLayout_->addWidget(engineList_);
    engineList_->show();
}

void OnboardingWindow::fillLanguage() {
    // Tight spacing, because each choice adds a radio button and its indented detail label.
    contentLayout_->setSpacing(4);
    // An exclusive group, so checking one language unchecks the others; renderStep deletes it
    // explicitly on the next change.
    languageGroup_ = new QButtonGroup(contentBox_);
    struct Choice {
        LanguageMode mode;
        const char *title, *detail;
    };
    const Choice choices[] = {
        {LanguageMode::english, "English", "Everything you say is written in English."},
        {LanguageMode::hindi, "Hindi", "Written in Devanagari or in Latin letters (Settings \u2192 AI \u2192 Script)."},
        {LanguageMode::mixed, "Mixed", "Hindi and English in the same sentence (Hinglish), each word as you said it."},
    };
    for (const Choice& c : choices) {
        auto* radio = new QRadioButton(c.title, contentBox_);
        radio->setObjectName(QString("language_%1").arg(c.title));
        radio->setFont(sizedFont(14, QFont::DemiBold));
        radio->setCursor(Qt::PointingHandCursor);
        // Checked from selectedLanguage_, so coming back to this step shows the earlier pick.
        radio->setChecked(selectedLanguage_ == c.mode);
        languageGroup_->addButton(radio);
        const LanguageMode mode = c.mode;
        QObject::connect(radio, &QRadioButton::toggled, this, [this, mode](bool on) {
            // Records the pick only; goNext copies it into config_ when the user continues from
            // this step.
            if (on) selectedLanguage_ = mode;
        });
        contentLayout_->addWidget(radio);
        auto* detail = makeLabel(QString::fromUtf8(c.detail), 12, QFont::Normal, contentBox_);
        detail->setWordWrap(true);
        // The 26-pixel left margin places the detail under the radio button's text rather than
        // under its indicator.
        detail->setContentsMargins(26, 0, 0, 8);
        setTextColor(detail, QColor(100, 100, 110));
        contentLayout_->addWidget(detail);
    }
}

void OnboardingWindow::fillPersonalise() {
    contentLayout_->setSpacing(6);
    contentLayout_->addWidget(makeLabel("Your name", 12.5, QFont::DemiBold, contentBox_));
    auto* name = new QLineEdit(contentBox_);
    name->setObjectName("nameField");
    name->setAccessibleName("Your name");
    name->setPlaceholderText("How should we call you?");
    name->setFixedHeight(34);
    name->setFont(sizedFont(13.5));
    name->setStyleSheet("QLineEdit { border: 1px solid #c8c8d0; border-radius: 8px; padding: 0 10px; background: white; }"
                        "QLineEdit:focus { border: 2px solid #3d7be0; padding: 0 9px; }");
    QString stored = onboardingSettings::open()->value(onboardingSettings::kUserNameKey).toString();
    // A saved name takes precedence over defaultUserName_.
    name->setText(stored.isEmpty() ? QString::fromStdString(defaultUserName_) : stored);
    contentLayout_->addWidget(name);
    contentLayout_->addSpacing(8);
    contentLayout_->addWidget(makeLabel("What will you use your voice for?", 12.5, QFont::DemiBold, contentBox_));

    auto* chips = new QWidget(contentBox_);
    // Two rows of 32-pixel chips with 6 pixels between them come to 70 pixels.
    chips->setFixedHeight(38 + 32);
    auto* grid = new QGridLayout(chips);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const char* labels[] = {"Writing emails", "Coding", "Messages", "Documents",
                            "Meeting notes", "Social posts", "Research", "Taking notes"};
    for (int i = 0; i < 8; ++i) {
        auto* chip = new QPushButton(labels[i], chips);
        chip->setCheckable(true);
        // Chip states are restored from selectedChips_, so going back and forward keeps them.
        chip->setChecked(selectedChips_.count(labels[i]) > 0);
        chip->setFixedHeight(32);
        chip->setFont(sizedFont(12));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet("QPushButton { border: 1px solid #c8c8d0; border-radius: 16px; background: white; padding: 0 6px; }"
                            "QPushButton:checked { background: #2a2a30; color: white; border-color: #2a2a30; }");
        const std::string label = labels[i];
        // Toggling adds or removes the label in selectedChips_; nothing here writes the set to
        // settings.
        QObject::connect(chip, &QPushButton::toggled, this, [this, label](bool on) {
            if (on)
                selectedChips_.insert(label);
            else
                selectedChips_.erase(label);
        });
        // Four chips per row: chip 5, "Social posts", lands at row 1, column 1.
        grid->addWidget(chip, i / 4, i % 4);
    }
    contentLayout_->addWidget(chips);
    // Focus is deferred to the next event-loop pass so it applies once the field is shown. Using
    // name as the context drops the call if the field is deleted first.
    QTimer::singleShot(0, name, [name] { name->setFocus(); });
}

void OnboardingWindow::fillHUDStyle() {
    auto* box = new QWidget(contentBox_);
    box->setFixedSize(460, 146);
    // Only themes 0, 1, 3 and 4 are offered. If the configured theme is another index, no card
    // starts highlighted.
    const int themeIndices[] = {0, 1, 3, 4};
    // A pick made during this run takes precedence over the configured theme.
    const int selected = selectedHUDIndex_ >= 0 ? selectedHUDIndex_ : int(config_.hudThemeIndex);
    for (int i = 0; i < 4; ++i) {
        const int index = themeIndices[i];
        const HUDTheme& theme = HUDTheme::forIndex(index);
        const bool isSelected = index == selected;
        auto* card = new Card(box, 12);
        card->setObjectName(QString("hudTheme%1").arg(index));
        card->setAccessibleName(QString::fromStdString(theme.name) + (isSelected ? " (selected)" : ""));
        // Laid out in a 2 × 2 grid with a 235 × 78 pitch; the fourth card (i = 3) sits at x 235, y
        // 78.
        card->setGeometry((i % 2) * 235, (i / 2) * 78, 225, 68);
        card->borderWidth = isSelected ? 2 : 1;
        card->border = isSelected ? Palette::blue() : QColor(0, 0, 0, 40);
        card->fill = QColor(255, 255, 255);
        card->setCursor(Qt::PointingHandCursor);
        card->onClick = [this, index] { pickTheme(index); };

        auto* preview = new QLabel("\u25CF Listening\u2026", card);
        preview->setGeometry(14, 20, 90, 28);
        preview->setAlignment(Qt::AlignCenter);
        preview->setFont(sizedFont(9, QFont::Medium));
        const QColor bg = toQColor(theme.background);
        const QColor fg = toQColor(theme.textColor);
        const QColor border = toQColor(theme.borderColor);
        // In the preview, background alpha is raised to at least 200 so light themes stay visible
        // on the white card. Border width is at least 1, and a fully transparent border becomes a
        // faint dark one. The corner radius is the theme fraction times 28, so 0.5 gives 14
        // pixels.
        preview->setStyleSheet(QString("QLabel { background: %1; color: %2; border: %3px solid %4; border-radius: %5px; }")
                                   .arg(QColor(bg.red(), bg.green(), bg.blue(), std::max(bg.alpha(), 200)).name(QColor::HexArgb),
                                        fg.name(QColor::HexArgb))
                                   .arg(std::max(1.0, theme.borderWidth))
                                   .arg(border.alpha() > 0 ? border.name(QColor::HexArgb) : QString("#33000000"))
                                   .arg(int(theme.cornerRadiusFraction * 28)));
        auto* name = makeLabel(QString::fromStdString(theme.name), 12, QFont::DemiBold, card);
        name->setGeometry(114, 0, 80, 68);
        name->setWordWrap(true);
        if (isSelected) {
            auto* tick = makeLabel("\u2713", 14, QFont::Bold, card);
            tick->setGeometry(198, 0, 18, 68);
            setTextColor(tick, Palette::blue());
        }
    }
    contentLayout_->addWidget(box);
}

// Previews the theme live on the shared HUD with a sample message, then re-renders so the
// highlight moves. The choice is stored only when goNext leaves this step.
void OnboardingWindow::pickTheme(int index) {
    selectedHUDIndex_ = index;
    const HUDTheme& theme = HUDTheme::forIndex(index);
    VisualCueHUD::shared().applyTheme(theme);
    VisualCueHUD::shared().show("Talvex \u2022  " + theme.name, SystemColor::white, 1.5);
    renderStep(false);
}

void OnboardingWindow::fillCommandMode() {
    contentLayout_->setSpacing(8);
    const QString commandKey =
        QString::fromUtf8(platformText::commandKeyName.data(), qsizetype(platformText::commandKeyName.size()));
    struct Row {
        const char* symbol;
        QString heading, detail;
    };
    const Row rows[] = {
        {"hand.draw", "Select text", "Highlight any text in any app"},
        {"option", "Hold " + commandKey, "Hold " + commandKey + " key for 0.3 seconds"},
        {"mic.fill", "Speak", "Say your instruction clearly"},
        {"sparkles", "Done", "Result replaces your selection instantly"},
    };
    // Four numbered rows, each with a 24-pixel round number badge (radius 12), an icon and two
    // lines of text.
    for (int i = 0; i < 4; ++i) {
        auto* row = new QWidget(contentBox_);
        row->setFixedSize(460, 40);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        auto* number = makeLabel(QString::number(i + 1), 12, QFont::Bold, row);
        number->setFixedSize(24, 24);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet(QString("QLabel { background: %1; color: white; border-radius: 12px; }").arg(Palette::purple().name()));
        h->addWidget(number);
        h->addWidget(symbolLabel(rows[i].symbol, 15, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(makeLabel(rows[i].heading, 13, QFont::DemiBold, row));
        auto* detail = makeLabel(rows[i].detail, 11.5, QFont::Normal, row);
        setTextColor(detail, QColor(100, 100, 110));
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        contentLayout_->addWidget(row);
    }
}

void OnboardingWindow::fillDone() {
    contentLayout_->setSpacing(6);
    const QString commandKey =
        QString::fromUtf8(platformText::commandKeyName.data(), qsizetype(platformText::commandKeyName.size()));
    const QString shortcut =
        QString::fromUtf8(platformText::settingsShortcut.data(), qsizetype(platformText::settingsShortcut.size()));
    // Plain rows without cards, so the four hints fit in the done step's space.
    contentLayout_->addWidget(symbolRow("control", "Hold Left Control  anywhere to dictate", 34, contentBox_, false));
    contentLayout_->addWidget(symbolRow("option", "Hold " + commandKey + "  to run voice commands", 34, contentBox_, false));
    contentLayout_->addWidget(symbolRow("text.bubble", "Say \"record\" to activate wake-word mode", 34, contentBox_, false));
    contentLayout_->addWidget(
        symbolRow("gearshape", "Explore Settings " + shortcut + "  to customise everything", 34, contentBox_, false));
}

// ---- Actions ----------------------------------------------------------------------

void OnboardingWindow::shakeContinue() {
    // Parented to the button and deleted when stopped, so repeated shakes do not leak animations.
    auto* shake = new QPropertyAnimation(contBtn_, "pos", contBtn_);
    const QPoint origin = contBtn_->pos();
    shake->setDuration(350);
    const int offsets[] = {-6, 6, -5, 5, -3, 3, 0};
    shake->setStartValue(origin);
    // Seven keyframes at 1/7 … 7/7 of 350 ms, about 50 ms apart. The last offset is 0, so the
    // button ends where it started.
    for (int i = 0; i < 7; ++i) shake->setKeyValueAt((i + 1) / 7.0, origin + QPoint(offsets[i], 0));
    shake->start(QAbstractAnimation::DeleteWhenStopped);
}

// Gates each step before advancing. Permissions must show both the microphone and accessibility as
// granted, or the button shakes. A key that fails to save keeps the user on the key step. The
// language and HUD picks go into config_, and the name into settings. From the last step, finish
// runs instead of advancing.
void OnboardingWindow::goNext() {
    switch (step_) {
        case 1:
            if (!microphoneGranted() || !accessibilityGranted()) {
                shakeContinue();
                return;
            }
            break;
        case 2:
            if (!saveAPIKeyIfNeeded()) return;
            break;
        case 4:
            // Applied when the wizard is finished, not before.
            config_.languageMode = selectedLanguage_;
            break;
        case 5: savePersonalization(); break;
        case 6:
            if (selectedHUDIndex_ >= 0) {
                config_.hudThemeIndex = selectedHUDIndex_;
                // Only the theme changes: the tray may have changed other
                // settings since the wizard took its copy. A failed save still
                // hands the picked theme back with the finished configuration.
                const int theme = selectedHUDIndex_;
                // The same index also goes into config_ above, so the finished configuration
                // carries it even if this change fails.
                configOwner_.change([theme](FlowConfig& c) { c.hudThemeIndex = theme; });
            }
            break;
        default: break;
    }
    // Advances with a fade until the last step, where finish() closes the window.
    if (step_ < kStepCount - 1) {
        ++step_;
        renderStep(true);
    } else {
        finish();
    }
}

void OnboardingWindow::continueWithoutKey() {
    // Moves past the key step without validating or saving the field, and does nothing on any
    // other step.
    if (step_ != 2) return;
    ++step_;
    renderStep(true);
}

void OnboardingWindow::goBack() {
    // Going back does not undo values already written by goNext, such as the saved name or the
    // theme.
    if (step_ < 1) return;
    --step_;
    renderStep(true);
}

bool OnboardingWindow::saveAPIKeyIfNeeded() {
    // Returns true to let the wizard advance. With no key field on the page there is nothing to
    // check.
    auto* field = contentBox_->findChild<QLineEdit*>("apiKeyField");
    auto* status = contentBox_->findChild<QLabel*>("apiStatus");
    if (!field) return true;
    const QString text = field->text().trimmed();
    // The empty check must come first: an empty string also satisfies count == size (0 == 0) and
    // would otherwise pass as the bullet placeholder.
    if (text.isEmpty()) {
        setStatus(status, "Please paste your Gemini API key to continue.", systemColor(SystemColor::orange));
        return false;
    }
    // An unchanged bullet placeholder keeps whatever key is already stored.
    if (text.count(QChar(0x2022)) == text.size()) return true;
    try {
        KeychainStore::save(text.toStdString(), config_.keychainService, config_.keychainAccount);
    } catch (const std::exception& e) {
        // A failed save shows the exception text in red and keeps the user on the step.
        setStatus(status, std::string("Failed to save: ") + e.what(), systemColor(SystemColor::red));
        return false;
    }
    return true;
}

void OnboardingWindow::testAPIKey() {
    auto* field = contentBox_->findChild<QLineEdit*>("apiKeyField");
    auto* status = contentBox_->findChild<QLabel*>("apiStatus");
    if (!field) return;
    const QString text = field->text().trimmed();
    const QColor secondary(110, 110, 120);
    // Both an empty field and the bullet placeholder are rejected, because neither holds a key to
    // send.
    if (text.isEmpty() || text.count(QChar(0x2022)) == text.size()) {
        setStatus(status, "Paste a real key first.", secondary);
        return;
    }
    setStatus(status, "Testing\u2026", secondary);
    std::weak_ptr<bool> alive = alive_;
    // The label may be deleted if the user changes step before the result arrives; QPointer
    // becomes null in that case and the result is dropped.
    QPointer<QLabel> label(status);
    // The key and model are copied into the task, so the worker does not read the field or
    // config_.
    globalAsync([this, alive, label, key = text.toStdString(), model = config_.geminiModel] {
        const KeyTestResult result = validateGeminiKey(key, model, geminiendpoint::baseURLFromEnvironment());
        runOnMain([this, alive, label, result] {
            auto guard = alive.lock();
            if (!guard || !*guard || !label) return;
            // Only a valid outcome is shown in green; every failure outcome is shown in red.
            setStatus(label, keyTestMessage(result),
                      systemColor(result.outcome == KeyTestOutcome::valid ? SystemColor::green : SystemColor::red));
        });
    });
}

void OnboardingWindow::openAIStudio() {
    // Does nothing when no URL opener was supplied.
    if (desktop_.openURL) desktop_.openURL("https://aistudio.google.com/app/apikey");
}

void OnboardingWindow::savePersonalization() {
    auto* field = contentBox_->findChild<QLineEdit*>("nameField");
    if (!field) return;
    const QString name = field->text().trimmed();
    // A blank name is not saved, so an earlier stored name stays in place.
    if (name.isEmpty()) return;
    auto settings = onboardingSettings::open();
    settings->setValue(onboardingSettings::kUserNameKey, name);
    // Written immediately so renderStep's done title and later runs can read it back.
    settings->sync();
}

void OnboardingWindow::finish() {
    // Stops the permission poll in case finish is reached while it still runs.
    if (permPollTimer_) {
        permPollTimer_->stop();
        permPollTimer_->deleteLater();
        permPollTimer_ = nullptr;
    }
    {
        auto settings = onboardingSettings::open();
        // Records completion before the window closes.
        settings->setValue(onboardingSettings::kCompletedKey, true);
        settings->sync();
    }
    // The configuration is copied before close() so the callback receives it independently of the
    // window's state after closing.
    const FlowConfig copy = config_;
    close();
    if (onFinished_) onFinished_(copy);
}

}  // namespace talvex
