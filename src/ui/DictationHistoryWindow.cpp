/*
 * Shows the dictation history as a searchable, scrolling stack of cards, newest first. setEntries
 * stores and sorts allEntries_, and applyFilterAndReload derives visibleEntries_ from the search
 * text, updates the title and averages, and rebuilds the cards. The window is built lazily by
 * ensureWindow, so entries can arrive earlier and are shown when it first opens. Each card's
 * buttons carry the card's index into visibleEntries_, so every change to that list rebuilds the
 * cards. Clearing, and the To English and To Hindi buttons, hand their work to the onClearHistory
 * and onTransformEntry callbacks.
 */
#include "ui/DictationHistoryWindow.h"
#include "ui/WindowKeys.h"

#include "backends/engines/EngineRegistry.h"
#include "core/UnicodeText.h"
#include "hud/SystemPalette.h"
#include "hud/VisualCueHUD.h"
#include "platform/Clipboard.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWidget>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

namespace talvex {
namespace {

// The window's size when it is first built.
constexpr int kContentWidth = 560;
constexpr int kContentHeight = 420;
constexpr int kButtonPadding = 24;  // around a card button's title
// Stripped from stored model names before they are looked up for a label.
constexpr std::string_view kModelPrefix = "models/";
// An entryKind equal to this marks a command; entries without a kind are dictations.
constexpr std::string_view kCommandKind = "cmd";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// alpha multiplies the colour's own alpha, so an opaque colour with 0.08 is drawn at 8%.
QColor toQColor(const RGBA& c, double alpha) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a * alpha));
}

// Sizes in points become logical pixels, so that text keeps its place beside
// the controls whatever the desktop's font size.
QFont systemFont(int pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QFont monospacedFont(int pixels, QFont::Weight weight) {
    // The system's fixed-width font, sized in pixels like systemFont.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// The label colours of the desktop's text colour, faded: secondary for
// captions, tertiary for the least important lines.
void setTextAlpha(QLabel* label, double alpha) {
    QPalette pal = label->palette();
    QColor c = pal.color(QPalette::WindowText);
    // The alpha replaces the text colour's own alpha rather than scaling it.
    c.setAlphaF(static_cast<float>(alpha));
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}
constexpr double kSecondaryAlpha = 0.72;  // 4.5:1 or more on light and dark windows
constexpr double kTertiaryAlpha = 0.62;

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // dictated text is never markup
    label->setText(text);
    return label;
}

// The locale's time with seconds and without a time zone ("3:04:05 PM"):
// the long time format minus its zone fields; Qt has no medium style.
QString mediumTimeFormat(const QLocale& locale) {
    // Example: a long format of "h:mm:ss AP t" drops its unquoted t, and simplified() removes the
    // leftover space, giving "h:mm:ss AP". Text inside apostrophes is kept, apostrophes included,
    // so literal parts stay valid.
    const QString longFormat = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar ch : longFormat) {
        if (ch == u'\'') quoted = !quoted;
        if (!quoted && ch == u't') continue;
        out += ch;
    }
    return out.simplified();
}

// A word-wrapped label for text that never changes. Lines break between words,
// and inside a word only when it is wider than the line (long links and
// paths), so nothing is ever cut off at the card's edge. The heights for the
// last widths asked are kept: the layouts ask the same widths many times per
// pass, and each answer lays out the whole text again. Screen readers get the
// text from QLabel.
class WrappingLabel : public QLabel {
public:
    WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);  // dictated text is never markup
        setText(text);
        setWordWrap(true);
        layoutText_ = text;
        // QTextLayout breaks lines at QChar::LineSeparator, so newlines are converted to keep the
        // dictated line breaks.
        layoutText_.replace(u'\n', QChar::LineSeparator);
    }
    // Any width will do (the card gives the label the width it has); the
    // layouts ask heightForWidth for the height.
    [[nodiscard]] QSize sizeHint() const override { return {kHintWidth, heightForWidth(kHintWidth)}; }
    // One pixel wide and one line tall, plus margins: the layout may make the label as narrow as
    // it likes, and heightForWidth then gives the real height.
    [[nodiscard]] QSize minimumSizeHint() const override {
        const QMargins m = contentsMargins();
        return {m.left() + m.right() + 1, m.top() + m.bottom() + fontMetrics().height()};
    }
    [[nodiscard]] int heightForWidth(int width) const override {
        // Four widths are cached and the oldest slot is overwritten next: after 300, 310, 320 and
        // 330, asking for 340 replaces 300.
        for (const auto& [w, h] : heights_) {
            if (w == width) return h;
        }
        const QMargins m = contentsMargins();
        // The text is laid out in the contents width; the margins are added back on both axes.
        const int h = layOut(width - m.left() - m.right(), nullptr) + m.top() + m.bottom();
        heights_[next_] = {width, h};
        next_ = (next_ + 1) % heights_.size();
        return h;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        // Painting uses the same layout code as heightForWidth, so the drawn lines match the
        // heights the layouts were given.
        layOut(contentsRect().width(), &p);
    }
    void changeEvent(QEvent* event) override {
        // Font and style changes alter line heights and breaks, so every cached height is dropped.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) heights_.fill({-1, 0});
        QLabel::changeEvent(event);
    }

private:
    // The text's height at `width`; draws it at the top left of the contents when given a painter.
    int layOut(int width, QPainter* painter) const {
        // QTextLayout takes a non-const paint device, hence the const_cast; the layout is built
        // anew on every call.
        QTextLayout layout(layoutText_, font(), const_cast<WrappingLabel*>(this));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Widths below 1 are raised to 1, so a collapsed label still lays out its text.
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter) layout.draw(painter, contentsRect().topLeft());
        // Rounded up so that a fractional last line is never cut off.
        return static_cast<int>(std::ceil(y));
    }

    static constexpr int kHintWidth = 400;
    QString layoutText_;
    // Pairs of width and height; a width of -1 marks an empty slot. Mutable because the const
    // heightForWidth fills them.
    mutable std::array<std::pair<int, int>, 4> heights_{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    // The slot the next new width overwrites, wrapping after the fourth.
    mutable std::size_t next_ = 0;
};

// A card: a rounded panel that the accessibility tree shows as a group named
// by the card's header.
class HistoryCard : public QGroupBox {
public:
    HistoryCard(bool isCommand, QWidget* parent) : QGroupBox(parent), isCommand_(isCommand) {
        // Flat and with no margins, so the group box draws no frame of its own and paintEvent
        // draws the only background.
        setFlat(true);
        setContentsMargins(0, 0, 0, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so the one-pixel antialiased border falls on pixel centres and is
        // not clipped at the edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, kCornerRadius, kCornerRadius);
        // Commands get a faint purple fill (8%) with a 25% purple border; dictations get the
        // window colour at 90% opacity and no border.
        if (isCommand_) {
            p.fillPath(path, toQColor(SystemPalette::purple(), 0.08));
            p.setPen(QPen(toQColor(SystemPalette::purple(), 0.25), 1.0));
            p.drawPath(path);
        } else {
            QColor bg = palette().color(QPalette::Window);
            bg.setAlphaF(0.9F);
            p.fillPath(path, bg);
        }
    }
    // The group box frame's margins come back with every style or font change;
    // the card's layout sets the only margins a card has.
    void changeEvent(QEvent* event) override {
        QGroupBox::changeEvent(event);
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
            setContentsMargins(0, 0, 0, 0);
        }
    }

private:
    static constexpr double kCornerRadius = 10;
    bool isCommand_;
};

QPushButton* cardButton(const QString& title, QFont::Weight weight, const char* objectName, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(QLatin1String(objectName));
    b->setAccessibleName(title);
    b->setFont(systemFont(11, weight));
    b->setAutoDefault(false);
    // As wide as the title needs: styles that give every push button a minimum
    // width would leave the header line little room beside three of them.
    b->setFixedWidth(QFontMetrics(b->font()).horizontalAdvance(title) + kButtonPadding);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

bool isCommand(const DictationHistoryEntry& e) {
    return e.entryKind && *e.entryKind == kCommandKind;
}

// The needle must already be lowercase; only the haystack is lowercased here, on every call.
bool containsLowercased(std::string_view haystack, const std::string& lowerNeedle) {
    return lowercased(haystack).find(lowerNeedle) != std::string::npos;
}

// Field is a pointer to an optional milliseconds member. Entries without a value are skipped: 1200
// ms, 1800 ms and one missing value give 3000 / 2 / 1000 = 1.5 s. No values give nothing.
template <class Field>
std::optional<double> meanSeconds(const std::vector<DictationHistoryEntry>& entries, Field field) {
    double sum = 0;
    int count = 0;
    for (const auto& e : entries) {
        if (const auto& ms = e.*field) {
            sum += static_cast<double>(*ms);
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / count / 1000.0;
}

}  // namespace

DictationHistoryWindow::DictationHistoryWindow() = default;

DictationHistoryWindow::~DictationHistoryWindow() {
    // Cards waiting on deleteLater have no parent, so any still alive are deleted here. QPointer
    // has already nulled those the event loop deleted, so nothing is deleted twice.
    for (const auto& card : retiredCards_) delete card.data();
}

// Example: "models/x" becomes "x" before the registry lookup; an empty name, or "models/" alone,
// gives no name.
std::optional<std::string> DictationHistoryWindow::prettifyModelName(const std::optional<std::string>& model) {
    if (!model || model->empty()) return std::nullopt;
    std::string name = *model;
    if (name.starts_with(kModelPrefix)) name.erase(0, kModelPrefix.size());
    if (name.empty()) return std::nullopt;
    return EngineRegistry::shared().currentLabel(name);
}

// Gives a line such as "3:04:05 PM • Editor • <model label> • 1.2 s": local time of day, app,
// model label when one exists, and pipeline latency, with 1234 ms shown as 1.2 s.
std::string DictationHistoryWindow::cardHeader(const DictationHistoryEntry& entry) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.createdAt.time_since_epoch()).count();
    const QLocale locale;
    const QString time = locale.toString(QDateTime::fromMSecsSinceEpoch(ms).time(), mediumTimeFormat(locale));
    std::string header = time.toStdString() + " • " + entry.appName;
    if (const auto model = prettifyModelName(entry.model)) header += " • " + *model;
    if (entry.pipelineLatencyMs) {
        header += " • " + fmt::format("{:.1f} s", static_cast<double>(*entry.pipelineLatencyMs) / 1000.0);
    }
    return header;
}

// Totals of 1.5 s and 0.8 s give both phrases joined by " · "; with only one average there is no
// separator; with neither the text is empty.
std::string DictationHistoryWindow::averagesText(const std::vector<DictationHistoryEntry>& entries) {
    const auto total = meanSeconds(entries, &DictationHistoryEntry::pipelineLatencyMs);
    const auto model = meanSeconds(entries, &DictationHistoryEntry::modelLatencyMs);
    std::string text;
    if (total) text = fmt::format("Average time to text: {:.1f} s", *total);
    if (model) text += fmt::format("{}Average recognition time: {:.1f} s", text.empty() ? "" : " · ", *model);
    return text;
}

void DictationHistoryWindow::setEntries(std::vector<DictationHistoryEntry> entries) {
    // Newest first; a stable sort keeps entries with equal times in their given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    allEntries_ = std::move(entries);
    // Filters with the current search text, if the window already exists, and rebuilds any cards.
    applyFilterAndReload();
}

void DictationHistoryWindow::ensureWindow() {
    // Built once; later calls reuse the same widgets, whether the window is hidden or shown.
    if (window_) return;

    window_ = std::make_unique<QWidget>();
    QWidget* w = window_.get();
    w->setObjectName(QStringLiteral("historyWindow"));
    w->setWindowTitle(QStringLiteral("Recent Dictations"));
    w->resize(kContentWidth, kContentHeight);
    w->setMinimumSize(380, 240);
    // Closing only hides it, and never ends a program that lives in the tray.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    installWindowKeys(w);

    auto* root = new QVBoxLayout(w);
    root->setContentsMargins(0, 14, 0, 12);
    root->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 0, 16, 0);
    titleRow->setSpacing(8);
    titleLabel_ = plainLabel(QStringLiteral("Recent Dictations"), w);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setFont(systemFont(16, QFont::DemiBold));
    auto* clearButton = new QPushButton(QStringLiteral("Clear"), w);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    clearButton->setAccessibleName(QStringLiteral("Clear"));
    clearButton->setAutoDefault(false);
    // With this object as context, Qt drops the connection when the object is destroyed.
    QObject::connect(clearButton, &QPushButton::clicked, this, [this] { clearHistory(); });
    titleRow->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    titleRow->addWidget(clearButton, 0, Qt::AlignVCenter);
    root->addLayout(titleRow);

    root->addSpacing(4);
    statsLabel_ = plainLabel(QString(), w);
    statsLabel_->setObjectName(QStringLiteral("statsLabel"));
    statsLabel_->setFont(systemFont(11, QFont::Normal));
    setTextAlpha(statsLabel_, kSecondaryAlpha);
    statsLabel_->setContentsMargins(16, 0, 16, 0);
    root->addWidget(statsLabel_);

    root->addSpacing(8);
    searchField_ = new QLineEdit(w);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(QStringLiteral("Search history"));
    searchField_->setAccessibleName(QStringLiteral("Search history"));
    searchField_->setClearButtonEnabled(true);
    QObject::connect(searchField_, &QLineEdit::textChanged, this, [this] { onSearchChanged(); });
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(searchField_);
    root->addLayout(searchRow);

    root->addSpacing(10);
    auto* scroll = new QScrollArea(w);
    scroll->setObjectName(QStringLiteral("historyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);  // the cards are as wide as the view
    scroll->viewport()->setAutoFillBackground(false);
    stackView_ = new QWidget;
    stackView_->setObjectName(QStringLiteral("historyCards"));
    stackView_->setAutoFillBackground(false);
    stackLayout_ = new QVBoxLayout(stackView_);
    stackLayout_->setContentsMargins(0, 0, 0, 0);
    stackLayout_->setSpacing(10);
    stackLayout_->addStretch(1);  // keeps the cards at the top
    scroll->setWidget(stackView_);
    auto* scrollRow = new QHBoxLayout;
    scrollRow->setContentsMargins(12, 0, 12, 0);
    scrollRow->addWidget(scroll);
    root->addLayout(scrollRow, 1);

    // Shows entries that were set before the window existed.
    applyFilterAndReload();
}

void DictationHistoryWindow::updateTitle() {
    // Before ensureWindow runs there are no labels to update.
    if (!titleLabel_) return;
    const std::size_t n = allEntries_.size();
    const std::size_t visible = visibleEntries_.size();
    // Example: 12 entries of which 3 match the search give "Recent Activity (3 of 12)".
    const std::string title = visible == n ? fmt::format("Recent Activity ({})", n)
                                           : fmt::format("Recent Activity ({} of {})", visible, n);
    titleLabel_->setText(qs(title));
    statsLabel_->setText(qs(averagesText(visibleEntries_)));
}

void DictationHistoryWindow::applyFilterAndReload() {
    // Before the window exists there is no search field, so every entry is shown.
    const std::string query = searchField_ ? lowercased(trimmed(searchField_->text().toStdString())) : std::string();
    if (query.empty()) {
        visibleEntries_ = allEntries_;
    } else {
        visibleEntries_.clear();
        for (const auto& e : allEntries_) {
            // A case-insensitive substring match on the text, the app name, the model's label or
            // the raw stored model name.
            if (containsLowercased(e.text, query) || containsLowercased(e.appName, query) ||
                containsLowercased(prettifyModelName(e.model).value_or(std::string()), query) ||
                containsLowercased(e.model.value_or(std::string()), query)) {
                visibleEntries_.push_back(e);
            }
        }
    }
    updateTitle();
    // Cards must be rebuilt after every filter change, because their button indexes point into
    // visibleEntries_.
    rebuildRows();
}

void DictationHistoryWindow::rebuildRows() {
    // Cards can only be built once ensureWindow has made the stack.
    if (!stackLayout_) return;
    // Repainting is held off while cards are removed and inserted, then resumed in one step.
    stackView_->setUpdatesEnabled(false);

    // Every item but the closing stretch is a card (or the empty-list label).
    std::erase_if(retiredCards_, [](const QPointer<QWidget>& card) { return card.isNull(); });
    // The loop leaves the last item, the stretch that keeps cards at the top.
    while (stackLayout_->count() > 1) {
        QLayoutItem* item = stackLayout_->takeAt(0);
        if (QWidget* card = item->widget()) {
            card->hide();
            card->setParent(nullptr);  // out of the window now; gone once the event loop returns
            // Deleting later means a rebuild started from a click on a card's own button does not
            // destroy that button while its signal is still running.
            card->deleteLater();
            retiredCards_.emplace_back(card);
        }
        delete item;
    }

    // The same label appears when a search matches nothing.
    if (visibleEntries_.empty()) {
        QLabel* empty = plainLabel(QStringLiteral("No history yet."), stackView_);
        empty->setObjectName(QStringLiteral("emptyLabel"));
        empty->setFont(systemFont(13, QFont::Normal));
        setTextAlpha(empty, kSecondaryAlpha);
        stackLayout_->insertWidget(0, empty);
    } else {
        for (std::size_t i = 0; i < visibleEntries_.size(); ++i) {
            // Index i becomes the card's tag for its Copy and transform buttons.
            stackLayout_->insertWidget(static_cast<int>(i), makeCard(visibleEntries_[i], static_cast<int>(i)));
        }
    }
    stackView_->setUpdatesEnabled(true);
}

QWidget* DictationHistoryWindow::makeCard(const DictationHistoryEntry& entry, int index) {
    const bool command = isCommand(entry);
    const QString header = qs(cardHeader(entry));

    // The accessible name and description give the card's header and full text to screen readers.
    auto* card = new HistoryCard(command, stackView_);
    card->setObjectName(QStringLiteral("historyCard"));
    card->setAccessibleName(header);
    card->setAccessibleDescription(qs(entry.text));
    // As tall as its wrapped text needs; the stack's closing stretch takes the rest.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(0);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(12, 0, 10, 0);
    headerRow->setSpacing(8);
    // The whole line, on a second line when the card is narrow.
    auto* headerLabel = new WrappingLabel(header, card);
    headerLabel->setToolTip(header);
    headerLabel->setObjectName(QStringLiteral("cardHeader"));
    headerLabel->setFont(systemFont(11, QFont::Medium));
    setTextAlpha(headerLabel, kSecondaryAlpha);
    QSizePolicy headerPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    headerPolicy.setHeightForWidth(true);  // as tall as its wrapped lines
    headerLabel->setSizePolicy(headerPolicy);
    headerRow->addWidget(headerLabel, 1, Qt::AlignVCenter);

    if (command) {
        QLabel* badge = plainLabel(QStringLiteral("CMD"), card);
        badge->setObjectName(QStringLiteral("commandBadge"));
        badge->setFont(monospacedFont(10, QFont::DemiBold));
        QPalette pal = badge->palette();
        pal.setColor(QPalette::WindowText, toQColor(SystemPalette::purple(), 1.0));
        badge->setPalette(pal);
        headerRow->addWidget(badge, 0, Qt::AlignVCenter);
    } else {
        auto* toEnglish = cardButton(QStringLiteral("To English"), QFont::Normal, "toEnglishButton", card);
        auto* toHindi = cardButton(QStringLiteral("To Hindi"), QFont::Normal, "toHindiButton", card);
        // The captured index stays right only until visibleEntries_ changes, and that always
        // rebuilds the cards.
        QObject::connect(toEnglish, &QPushButton::clicked, this, [this, index] { transformEntryToEnglish(index); });
        QObject::connect(toHindi, &QPushButton::clicked, this, [this, index] { transformEntryToHindi(index); });
        headerRow->addWidget(toEnglish, 0, Qt::AlignVCenter);
        headerRow->addWidget(toHindi, 0, Qt::AlignVCenter);
    }
    auto* copy = cardButton(QStringLiteral("Copy"), QFont::DemiBold, "copyButton", card);
    QObject::connect(copy, &QPushButton::clicked, this, [this, index] { copyEntry(index); });
    headerRow->addWidget(copy, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);

    column->addSpacing(6);
    auto* body = new WrappingLabel(qs(entry.text), card);
    body->setObjectName(QStringLiteral("cardBody"));
    body->setFont(systemFont(13, QFont::Normal));
    body->setContentsMargins(12, 0, 12, 0);
    column->addWidget(body);

    // The instruction line appears only on commands that have a non-empty instruction.
    if (command && entry.instruction && !entry.instruction->empty()) {
        std::string line = "Input: " + *entry.instruction;
        // The store keeps the first 120 characters: at that length the rest was cut.
        if (characterCount(*entry.instruction) >= DictationHistoryStore::instructionCharacters) line += "…";
        column->addSpacing(4);
        auto* instruction = new WrappingLabel(qs(line), card);
        instruction->setObjectName(QStringLiteral("cardInstruction"));
        instruction->setFont(systemFont(11, QFont::Normal));
        setTextAlpha(instruction, kTertiaryAlpha);
        instruction->setContentsMargins(12, 0, 12, 0);
        column->addWidget(instruction);
    }
    return card;
}

void DictationHistoryWindow::showAndActivate() {
    ensureWindow();
    QWidget* w = window_.get();
    // Only a hidden window is re-centred; a visible one keeps the place the user gave it.
    if (!w->isVisible()) {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // The screen under the mouse pointer, else the primary screen; with neither, the window
        // keeps its position.
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            QRect frame = w->frameGeometry();
            frame.moveCenter(area.center());
            w->move(frame.topLeft());
        }
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void DictationHistoryWindow::onSearchChanged() {
    applyFilterAndReload();
}

void DictationHistoryWindow::clearHistory() {
    // Without a callback, or with nothing to clear, no dialog is shown.
    if (!onClearHistory || allEntries_.empty()) return;
    // Every entry goes at once and cannot be had back: ask, with Cancel as
    // the default so that Return keeps them.
    const std::size_t count = allEntries_.size();
    const QString question = count == 1 ? QStringLiteral("Clear 1 dictation?")
                                        : QStringLiteral("Clear all %1 dictations?").arg(count);
    QMessageBox box(QMessageBox::Warning, window_ ? window_->windowTitle() : QStringLiteral("Talvex"), question,
                    QMessageBox::NoButton, window_.get());
    box.setInformativeText(QStringLiteral("Cleared dictations cannot be restored."));
    QPushButton* clear = box.addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Closing the dialog or pressing Escape counts as Cancel.
    if (box.clickedButton() != clear) return;
    // The callback is checked again because exec() ran a nested event loop.
    if (onClearHistory) onClearHistory();
}

void DictationHistoryWindow::copyEntry(int tag) {
    // Tags outside the current visible list are ignored.
    if (tag < 0 || static_cast<std::size_t>(tag) >= visibleEntries_.size()) return;
    platform::clipboard::clear();
    platform::clipboard::setText(visibleEntries_[static_cast<std::size_t>(tag)].text);
    VisualCueHUD::shared().show("Copied from History", SystemColor::blue, 0.8);
}

void DictationHistoryWindow::transformEntryToEnglish(int tag) {
    transformEntry(tag, HistoryTransformMode::toEnglish);
}

void DictationHistoryWindow::transformEntryToHindi(int tag) {
    transformEntry(tag, HistoryTransformMode::toHindi);
}

void DictationHistoryWindow::transformEntry(int tag, HistoryTransformMode mode) {
    // A stale tag, or no callback, does nothing.
    if (tag < 0 || static_cast<std::size_t>(tag) >= visibleEntries_.size() || !onTransformEntry) return;
    const DictationHistoryEntry entry = visibleEntries_[static_cast<std::size_t>(tag)];  // the callback may replace the list
    onTransformEntry(entry, mode);
}

}  // namespace talvex
