/*
 * Builds the "Meeting Notes" window with two tabs. The Live tab has a timer, a status line, the
 * live transcript, a preview line and Start, Pause and Stop buttons. The Past Notes tab has a
 * searchable, sortable note list beside a detail pane with Summary, Transcript and Chat. Each view
 * builds its widgets on first need in widget(), and most methods call widget() first, so they work
 * before the window exists. MeetingWindowController owns both views, builds the window once, and
 * forwards their callbacks to its own callbacks, which it reads at call time. The notes view keeps
 * the full list, a filtered and sorted copy that matches the rows, a copy of the note on screen,
 * and a chat log per note id.
 */
#include "ui/MeetingWindowController.h"
#include "ui/DesktopFolders.h"
#include "ui/WindowKeys.h"

#include "config/Catalogues.h"
#include "core/Threading.h"
#include "core/UnicodeText.h"
#include "hud/SystemPalette.h"
#include "platform/AtomicFile.h"
#include "platform/Clipboard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QKeySequence>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace talvex {
namespace {

constexpr int kWindowWidth = 780;
constexpr int kWindowHeight = 580;
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 440;
// One list row's height, shared by the delegate's sizeHint and each item's size hint, so uniform
// item sizes hold.
constexpr int kRowHeight = 56;
// The list's width both in the splitter's first split and in the items' size hints.
constexpr int kListWidth = 230;

// kThinking is appended while an answer is pending and removed by exact suffix match when the
// answer arrives, so the two uses must stay identical.
const std::string kChatIntro = "AI: Ask any question about this meeting based on the transcript.\n\n";
const std::string kThinking = "AI is thinking...\n";
const std::string kNoAnswer = "Sorry, I couldn't process your question.";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The alpha argument multiplies the colour's own alpha: an opaque colour with 0.15 gives a fill at
// 15 %.
QColor toQColor(const RGBA& c, double alpha = 1.0) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a * alpha));
}

QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QFont monospacedFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// Both roles are set so that labels, which paint WindowText, and text views, which paint Text,
// take the same colour.
void setTextColour(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

// The desktop's text colour, faded: the secondary label colour.
QColor secondaryColour(const QWidget* w) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6F);
    return c;
}

QLabel* makeLabel(const QString& text, const char* name, const QFont& font) {
    auto* l = new QLabel(text);
    l->setObjectName(QLatin1String(name));
    l->setFont(font);
    return l;
}

QPushButton* makeButton(const QString& title, const char* name) {
    // "&" would mark a mnemonic: shown as it is written.
    auto* b = new QPushButton(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(title);
    return b;
}

// A read-only, selectable text area in a scroll view that hides its scroller
// when not needed; lines wrap at the view's width.
QPlainTextEdit* makeTextView(const char* name, const QString& accessibleName, const QFont& font) {
    auto* t = new QPlainTextEdit;
    t->setObjectName(QLatin1String(name));
    t->setAccessibleName(accessibleName);
    t->setReadOnly(true);
    t->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    t->setFont(font);
    t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->document()->setDocumentMargin(8);
    return t;
}

// Used after setPlainText so the newest lines are in view.
void scrollToEnd(QPlainTextEdit* t) {
    t->verticalScrollBar()->setValue(t->verticalScrollBar()->maximum());
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A list row: the title (13 px medium, cut at the tail) over the detail line
// (11 px, secondary colour). The item's text is the title, so a screen reader
// reads the title; the detail is its description.
class MeetingNoteCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the background, selection and focus from a copy of the option whose text is
    // cleared, so the item's own text is not drawn twice. The title and the detail are then
    // painted by hand inside a rectangle inset by 8 px, or 4 px at the bottom.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString title = opt.text;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        const QRect r = opt.rect.adjusted(8, 8, -8, -4);
        painter->save();
        const QFont titleFont = systemFont(13, QFont::Medium);
        painter->setFont(titleFont);
        QColor text = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        painter->setPen(text);
        const QFontMetrics tm(titleFont);
        painter->drawText(QRect(r.left(), r.top(), r.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          tm.elidedText(title, Qt::ElideRight, r.width()));
        const QFont detailFont = systemFont(11);
        painter->setFont(detailFont);
        // The detail uses the same colour as the title at 60 % alpha, which keeps it readable on
        // the selection colour too.
        text.setAlphaF(0.6F);
        painter->setPen(text);
        const QFontMetrics dm(detailFont);
        const QString detail = index.data(Qt::AccessibleDescriptionRole).toString();
        painter->drawText(QRect(r.left(), r.top() + tm.height() + 2, r.width(), dm.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, dm.elidedText(detail, Qt::ElideRight, r.width()));
        painter->restore();
    }

    // The style's width is kept, but the height is always kRowHeight.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
};

// A tag as a small purple pill: its text width + 18 by 22.
QLabel* makeTagPill(const std::string& tag) {
    // The width follows the text: a tag 40 px wide gives a pill of 58 × 22. The colours are the
    // palette's purple at full, 15 % and 35 % alpha.
    auto* pill = new QLabel(qs(tag));
    pill->setObjectName(QStringLiteral("tagPill"));
    pill->setAccessibleName(qs(tag));
    pill->setFont(systemFont(11, QFont::Medium));
    pill->setAlignment(Qt::AlignCenter);
    const QColor purple = toQColor(SystemPalette::purple());
    const QColor fill = toQColor(SystemPalette::purple(), 0.15);
    const QColor border = toQColor(SystemPalette::purple(), 0.35);
    pill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; }")
                            .arg(purple.name(QColor::HexArgb), fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    const int width = QFontMetrics(pill->font()).horizontalAdvance(pill->text()) + 18;
    pill->setFixedSize(width, 22);
    return pill;
}

// Widgets a tab built but that nobody adopted are the tab's own to delete.
void deleteIfOrphan(QPointer<QWidget>& root) {
    // A root that was added to the window's tab widget has a parent, and the window deletes it. A
    // root that was never adopted is deleted here, and a root already deleted leaves the QPointer
    // null.
    if (root && !root->parent()) delete root.data();
}

}  // namespace

// ---- Live tab ---------------------------------------------------------------------

MeetingLiveView::MeetingLiveView() = default;

MeetingLiveView::~MeetingLiveView() { deleteIfOrphan(root_); }

// The first call builds the tab; later calls return the same widget, or build it again if it was
// deleted.
QWidget* MeetingLiveView::widget() {
    if (!root_) build();
    return root_;
}

void MeetingLiveView::build() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("meetingLiveTab"));
    root_ = root;
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(16, 24, 16, 20);
    column->setSpacing(0);

    timerLabel_ = makeLabel(QStringLiteral("0:00"), "timerLabel", monospacedFont(36, QFont::Thin));
    timerLabel_->setAlignment(Qt::AlignCenter);
    column->addWidget(timerLabel_);
    column->addSpacing(4);

    statusLabel_ = makeLabel(QString(), "statusLabel", systemFont(13, QFont::Medium));
    statusLabel_->setAlignment(Qt::AlignCenter);
    column->addWidget(statusLabel_);
    column->addSpacing(2);

    // The app line with the spinner 6 px to its right, the pair centred.
    auto* appRow = new QHBoxLayout;
    appRow->setSpacing(6);
    appLabel_ = makeLabel(QString(), "appLabel", systemFont(12));
    appLabel_->setAlignment(Qt::AlignCenter);
    setTextColour(appLabel_, secondaryColour(appLabel_));
    // A range of 0–0 makes the bar an indeterminate busy indicator; it stays hidden until
    // setSummarizing(true).
    progressIndicator_ = new QProgressBar;
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->setAccessibleName(QStringLiteral("Summarizing"));
    progressIndicator_->setRange(0, 0);  // busy
    progressIndicator_->setTextVisible(false);
    progressIndicator_->setFixedSize(40, 12);
    progressIndicator_->hide();
    appRow->addStretch(1);
    appRow->addWidget(appLabel_);
    appRow->addWidget(progressIndicator_, 0, Qt::AlignVCenter);
    appRow->addStretch(1);
    column->addLayout(appRow);
    column->addSpacing(12);

    transcriptView_ = makeTextView("liveTranscriptView", QStringLiteral("Live transcript"), systemFont(13));
    column->addWidget(transcriptView_, 1);
    column->addSpacing(6);

    livePreviewLabel_ = makeLabel(QString(), "livePreviewLabel", systemFont(12));
    livePreviewLabel_->setAccessibleName(QStringLiteral("Live preview"));
    livePreviewLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    livePreviewLabel_->setWordWrap(true);
    // The palette's link colour: 4.5:1 or more on the window, light or dark.
    setTextColour(livePreviewLabel_, livePreviewLabel_->palette().color(QPalette::Link));
    // The preview is at least one line and at least 16 px high, and at most two lines plus 2 px,
    // so a long preview cannot push the buttons down.
    const int lineHeight = QFontMetrics(livePreviewLabel_->font()).lineSpacing();
    livePreviewLabel_->setMinimumHeight(std::max(16, lineHeight));
    livePreviewLabel_->setMaximumHeight(2 * lineHeight + 2);
    column->addWidget(livePreviewLabel_);
    column->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    startButton_ = makeButton(QStringLiteral("Start Meeting Recording"), "startButton");
    startButton_->setMinimumWidth(200);
    pauseResumeButton_ = makeButton(QStringLiteral("Pause"), "pauseResumeButton");
    pauseResumeButton_->setMinimumWidth(90);
    stopButton_ = makeButton(QStringLiteral("Stop & Summarize"), "stopButton");
    stopButton_->setMinimumWidth(180);
    stopButton_->setDefault(true);  // Return
    buttons->addStretch(1);
    buttons->addWidget(startButton_);
    buttons->addWidget(pauseResumeButton_);
    buttons->addWidget(stopButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Return stops the meeting while the tab has focus and the button is on.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), root);
    // Return fires only while focus is inside this tab, so it does not reach the Past Notes tab or
    // other windows.
    returnKey->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(returnKey, &QShortcut::activated, root, [this] {
        // Checking the button means Return does nothing when no recording runs or while
        // summarizing, when the stop button is disabled.
        if (stopButton_->isEnabled()) stopButton_->click();
    });
    QObject::connect(stopButton_, &QPushButton::clicked, root, [this] { stop(); });
    QObject::connect(startButton_, &QPushButton::clicked, root, [this] {
        if (onStart) onStart();
    });
    QObject::connect(pauseResumeButton_, &QPushButton::clicked, root, [this] { togglePause(); });

    // The tab starts idle: Start is shown, Pause and Stop are hidden, and the status reads "No
    // meeting is being recorded".
    setRecordingActive(false, "");
}

// colourName is looked up in the system palette; a null name or an unknown one falls back to the
// faded text colour.
void MeetingLiveView::setStatus(const std::string& text, const char* colourName) {
    statusLabel_->setText(qs(text));
    const std::optional<RGBA> c = colourName ? SystemPalette::named(colourName) : std::nullopt;
    setTextColour(statusLabel_, c ? toQColor(*c) : secondaryColour(timerLabel_));
}

// Each call resets the pause state and hides the busy indicator. Starting clears the old
// transcript. Stopping shows "Recording complete." only when this view has recorded before. The
// default button moves with the visible button, so Return triggers Start when idle and Stop while
// recording.
void MeetingLiveView::setRecordingActive(bool active, const std::string& meetingApp) {
    widget();
    isPaused_ = false;
    pauseResumeButton_->setText(QStringLiteral("Pause"));
    pauseResumeButton_->setAccessibleName(QStringLiteral("Pause"));
    progressIndicator_->hide();
    if (active) {
        transcriptView_->clear();
        hasRecorded_ = true;
        setStatus("\u25CF Recording", "red");
        appLabel_->setText(meetingApp.empty() ? QString() : qs("via " + meetingApp));
    } else {
        setStatus(hasRecorded_ ? "Recording complete." : "No meeting is being recorded", nullptr);
        appLabel_->clear();
        livePreviewLabel_->clear();
    }
    stopButton_->setEnabled(active);
    pauseResumeButton_->setEnabled(active);
    stopButton_->setVisible(active);
    pauseResumeButton_->setVisible(active);
    startButton_->setVisible(!active);
    startButton_->setEnabled(!active);
    startButton_->setDefault(!active);
    stopButton_->setDefault(active);
}

// Turning it off only hides the indicator and leaves the buttons disabled and the status as they
// are; the next setRecordingActive call enables the buttons and sets the status again.
void MeetingLiveView::setSummarizing(bool on) {
    widget();
    if (!on) {
        progressIndicator_->hide();
        return;
    }
    setStatus("Summarizing with AI\u2026", "blue");
    startButton_->setEnabled(false);
    stopButton_->setEnabled(false);
    pauseResumeButton_->setEnabled(false);
    progressIndicator_->show();
}

// Negative values show as "0:00". Under an hour the format is minutes:seconds, 75 → "1:15"; from
// an hour on it is hours:minutes:seconds, 3725 → "1:02:05".
std::string MeetingLiveView::formatElapsed(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(0, seconds);
    if (seconds < 3600) return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

void MeetingLiveView::updateElapsed(std::int64_t seconds) {
    widget();
    timerLabel_->setText(qs(formatElapsed(seconds)));
}

// An empty text clears the line.
void MeetingLiveView::updateLivePreview(const std::string& text) {
    widget();
    if (text.empty()) {
        livePreviewLabel_->clear();
        return;
    }
    // At most two lines, cut at the head: the newest words stay in view.
    const QString full = qs("\u2B24 " + text);
    const QFontMetrics fm(livePreviewLabel_->font());
    const int width = std::max(100, livePreviewLabel_->width());
    // Cutting from the left keeps the end of the text. The width budget is two label widths less
    // four average characters, leaving room for wrapping at word breaks; the 100 px floor covers a
    // label not yet laid out. The full text stays available as the accessible description.
    livePreviewLabel_->setText(fm.elidedText(full, Qt::ElideLeft, 2 * width - fm.averageCharWidth() * 4));
    livePreviewLabel_->setAccessibleDescription(full);
}

void MeetingLiveView::updateTranscript(const std::string& text) {
    widget();
    // The whole transcript is replaced on each call, then scrolled to its end, and the preview
    // line is cleared.
    transcriptView_->setPlainText(qs(text));
    scrollToEnd(transcriptView_);
    livePreviewLabel_->clear();
}

// Only the button, the status and the callback change; the recording itself pauses or resumes
// through onPause and onResume.
void MeetingLiveView::togglePause() {
    widget();
    isPaused_ = !isPaused_;
    if (isPaused_) {
        pauseResumeButton_->setText(QStringLiteral("Resume"));
        pauseResumeButton_->setAccessibleName(QStringLiteral("Resume"));
        setStatus("\u23F8 Paused", "orange");
        if (onPause) onPause();
    } else {
        pauseResumeButton_->setText(QStringLiteral("Pause"));
        pauseResumeButton_->setAccessibleName(QStringLiteral("Pause"));
        setStatus("\u25CF Recording", "red");
        if (onResume) onResume();
    }
}

// The tab's buttons do not change here; they change when setRecordingActive or setSummarizing is
// called back.
void MeetingLiveView::stop() {
    if (onStop) onStop();
}

// ---- Past Notes tab ---------------------------------------------------------------

MeetingNotesView::MeetingNotesView() : alive_(std::make_shared<MeetingNotesView*>(this)) {}

MeetingNotesView::~MeetingNotesView() { deleteIfOrphan(root_); }

QWidget* MeetingNotesView::widget() {
    if (!root_) build();
    return root_;
}

void MeetingNotesView::build() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("meetingNotesTab"));
    root_ = root;
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(10, 8, 0, 0);
    column->setSpacing(6);

    auto* topRow = new QHBoxLayout;
    topRow->setSpacing(8);
    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setAccessibleName(QStringLiteral("Search notes"));
    searchField_->setPlaceholderText(QStringLiteral("Search notes\u2026"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setFixedWidth(200);
    sortPopup_ = new QComboBox;
    sortPopup_->setObjectName(QStringLiteral("sortPopup"));
    sortPopup_->setAccessibleName(QStringLiteral("Sort"));
    // The popup's items follow allMeetingNoteSortOrders, and sortChanged() maps the chosen index
    // back through the same array.
    for (MeetingNoteSortOrder order : allMeetingNoteSortOrders) sortPopup_->addItem(qs(std::string(rawValue(order))));
    sortPopup_->setFixedWidth(160);
    topRow->addWidget(searchField_);
    topRow->addWidget(sortPopup_, 0, Qt::AlignVCenter);
    topRow->addStretch(1);
    column->addLayout(topRow);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setHandleWidth(1);
    split->setChildrenCollapsible(false);
    tableView_ = new QListWidget;
    tableView_->setObjectName(QStringLiteral("meetingsList"));
    tableView_->setAccessibleName(QStringLiteral("Meetings"));
    tableView_->setItemDelegate(new MeetingNoteCellDelegate(tableView_));
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setUniformItemSizes(true);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    split->addWidget(tableView_);

    auto* detail = new QWidget;
    detail->setObjectName(QStringLiteral("detailPane"));
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 6, 0, 10);
    detailColumn->setSpacing(6);

    tagsBar_ = new QWidget;
    tagsBar_->setObjectName(QStringLiteral("tagsBar"));
    tagsBar_->setFixedHeight(26);
    auto* tagsLayout = new QHBoxLayout(tagsBar_);
    tagsLayout->setContentsMargins(10, 2, 10, 2);
    tagsLayout->setSpacing(6);
    tagsLayout->addStretch(1);
    detailColumn->addWidget(tagsBar_);

    auto* segRow = new QHBoxLayout;
    segRow->setSpacing(0);
    segControl_ = new QButtonGroup(detail);
    segControl_->setExclusive(true);
    segRow->addStretch(1);
    // Button ids 0, 1 and 2 match the order in which the three pages are added to contentStack_
    // below, which segmentChanged relies on.
    const std::array<const char*, 3> segments = {"Summary", "Transcript", "Chat"};
    for (int i = 0; i < 3; ++i) {
        auto* b = makeButton(QLatin1String(segments[static_cast<std::size_t>(i)]),
                             fmt::format("segment{}", segments[static_cast<std::size_t>(i)]).c_str());
        b->setCheckable(true);
        b->setChecked(i == 0);
        segControl_->addButton(b, i);
        segRow->addWidget(b);
    }
    segRow->addStretch(1);
    detailColumn->addLayout(segRow);

    contentStack_ = new QStackedWidget;
    summaryView_ = makeTextView("summaryView", QStringLiteral("Summary"), systemFont(13));
    transcriptView_ = makeTextView("transcriptView", QStringLiteral("Transcript"), systemFont(13));
    chatContainer_ = new QWidget;
    chatContainer_->setObjectName(QStringLiteral("chatContainer"));
    auto* chatColumn = new QVBoxLayout(chatContainer_);
    chatColumn->setContentsMargins(10, 0, 10, 4);
    chatColumn->setSpacing(8);
    chatHistoryView_ = makeTextView("chatHistoryView", QStringLiteral("Chat"), systemFont(13));
    chatHistoryView_->setFrameShape(QFrame::NoFrame);
    chatColumn->addWidget(chatHistoryView_, 1);
    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    chatInputField_ = new QLineEdit;
    chatInputField_->setObjectName(QStringLiteral("chatInputField"));
    chatInputField_->setAccessibleName(QStringLiteral("Question"));
    chatInputField_->setPlaceholderText(QStringLiteral("Ask a question about this meeting\u2026"));
    chatInputField_->setFont(systemFont(13));
    chatInputField_->setFixedHeight(24);
    chatSendButton_ = makeButton(QStringLiteral("Send"), "chatSendButton");
    chatSendButton_->setFixedWidth(60);
    inputRow->addWidget(chatInputField_, 1);
    inputRow->addWidget(chatSendButton_, 0, Qt::AlignVCenter);
    chatColumn->addLayout(inputRow);
    contentStack_->addWidget(summaryView_);
    contentStack_->addWidget(transcriptView_);
    contentStack_->addWidget(chatContainer_);
    detailColumn->addWidget(contentStack_, 1);

    regenSection_ = new QWidget;
    regenSection_->setObjectName(QStringLiteral("regenSection"));
    regenSection_->setFixedHeight(36);
    auto* regenRow = new QHBoxLayout(regenSection_);
    regenRow->setContentsMargins(10, 0, 10, 0);
    regenRow->setSpacing(6);
    auto* regenLabel = makeLabel(QStringLiteral("Re-summarize with:"), "regenLabel", systemFont(12));
    setTextColour(regenLabel, secondaryColour(regenLabel));
    regenTemplatePopup_ = new QComboBox;
    regenTemplatePopup_->setObjectName(QStringLiteral("regenTemplatePopup"));
    regenTemplatePopup_->setAccessibleName(QStringLiteral("Template"));
    // The popup's order is that of MeetingTemplate::builtIn(), which refreshDetail and
    // regenerateSummary use to map indices to template ids.
    for (const MeetingTemplate& t : MeetingTemplate::builtIn()) regenTemplatePopup_->addItem(qs(t.name), qs(t.id));
    regenTemplatePopup_->setFixedWidth(150);
    auto* regenButton = makeButton(QStringLiteral("Regenerate Summary"), "regenerateButton");
    regenRow->addWidget(regenLabel, 0, Qt::AlignVCenter);
    regenRow->addWidget(regenTemplatePopup_, 0, Qt::AlignVCenter);
    regenRow->addSpacing(2);
    regenRow->addWidget(regenButton, 0, Qt::AlignVCenter);
    regenRow->addStretch(1);
    regenSection_->hide();
    detailColumn->addWidget(regenSection_);
    detailColumn->addSpacing(2);

    noteButtons_ = new QWidget;
    auto* bottom = new QHBoxLayout(noteButtons_);
    bottom->setContentsMargins(10, 0, 10, 0);
    bottom->setSpacing(8);
    auto* copyButton = makeButton(QStringLiteral("Copy Summary"), "copySummaryButton");
    auto* saveButton = makeButton(QStringLiteral("Save as Markdown\u2026"), "saveMarkdownButton");
    auto* deleteButton = makeButton(QStringLiteral("Delete"), "deleteButton");
    bottom->addWidget(copyButton);
    bottom->addWidget(saveButton);
    bottom->addStretch(1);
    bottom->addWidget(deleteButton);
    // The Copy, Save and Delete buttons stay disabled until refreshDetail has a selected note.
    noteButtons_->setEnabled(false);
    detailColumn->addWidget(noteButtons_);

    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The list takes kListWidth at first and the detail the rest; only the detail grows with the
    // window.
    split->setSizes({kListWidth, kWindowWidth - kListWidth});
    column->addWidget(split, 1);

    // Centred over the whole tab, above the list and the detail.
    emptyLabel_ = new QLabel(QStringLiteral("No meeting notes yet.\nStart a recording from the tray menu."), root);
    emptyLabel_->setObjectName(QStringLiteral("emptyLabel"));
    emptyLabel_->setFont(systemFont(14));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    setTextColour(emptyLabel_, secondaryColour(emptyLabel_));
    // The label floats over the list without taking clicks, so the controls under it keep working.
    emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyLabel_->resize(360, 48);
    // The label is a child of the root but not in its layout. This filter re-centres it and raises
    // it above the splitter whenever the root is resized or shown, and returns false so the root
    // still handles the event.
    class Centre : public QObject {
    public:
        Centre(QWidget* parent, QLabel* label) : QObject(parent), label_(label) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
                auto* w = static_cast<QWidget*>(watched);
                label_->move((w->width() - label_->width()) / 2, (w->height() - label_->height()) / 2);
                label_->raise();
            }
            return false;
        }

    private:
        QLabel* label_;
    };
    root->installEventFilter(new Centre(root, emptyLabel_));

    QObject::connect(searchField_, &QLineEdit::textChanged, root, [this] { searchChanged(); });
    QObject::connect(sortPopup_, &QComboBox::currentIndexChanged, root, [this] { sortChanged(); });
    QObject::connect(tableView_, &QListWidget::itemSelectionChanged, root, [this] { selectionChanged(); });
    QObject::connect(segControl_, &QButtonGroup::idClicked, root, [this](int id) { segmentChanged(id); });
    QObject::connect(chatInputField_, &QLineEdit::returnPressed, root, [this] { sendChat(); });
    QObject::connect(chatSendButton_, &QPushButton::clicked, root, [this] { sendChat(); });
    QObject::connect(regenButton, &QPushButton::clicked, root, [this] { regenerateSummary(); });
    QObject::connect(copyButton, &QPushButton::clicked, root, [this] { copySummary(); });
    // Queued: the dialogs run their own loops outside the click.
    QObject::connect(saveButton, &QPushButton::clicked, root, [this] { saveMarkdown(); }, Qt::QueuedConnection);
    QObject::connect(deleteButton, &QPushButton::clicked, root, [this] { deleteNote(); }, Qt::QueuedConnection);

    // The first build has no notes yet unless some were given before, so this usually shows the
    // empty label.
    reloadList();
    updateEmptyLabel();
}

// The query is trimmed and lowercased, and a note matches when its lowercased title or summary
// contains it: " Plan " matches "Q3 Planning". An empty query keeps every note. newestFirst keeps
// the input order, oldestFirst reverses it, and the title orders compare bytes with a stable sort,
// so equal titles keep their input order.
std::vector<MeetingNote> MeetingNotesView::filterAndSort(const std::vector<MeetingNote>& notes,
                                                         const std::string& query, MeetingNoteSortOrder sort) {
    const std::string q = lowercased(trimmed(query));
    std::vector<MeetingNote> out;
    for (const MeetingNote& n : notes) {
        if (q.empty() || lowercased(n.title).find(q) != std::string::npos ||
            lowercased(n.summary).find(q) != std::string::npos)
            out.push_back(n);
    }
    switch (sort) {
        case MeetingNoteSortOrder::newestFirst:
            break;
        case MeetingNoteSortOrder::oldestFirst:
            std::reverse(out.begin(), out.end());
            break;
        case MeetingNoteSortOrder::titleAZ:
            std::stable_sort(out.begin(), out.end(),
                             [](const MeetingNote& a, const MeetingNote& b) { return a.title < b.title; });
            break;
        case MeetingNoteSortOrder::titleZA:
            std::stable_sort(out.begin(), out.end(),
                             [](const MeetingNote& a, const MeetingNote& b) { return a.title > b.title; });
            break;
    }
    return out;
}

// Builds duration, app and comma-joined tags with " · " between them, then a marker for unfinished
// or failed work: "<duration> · Calls · a, b ⏳ transcribing". Recording and completed notes get no
// marker.
std::string MeetingNotesView::rowDetail(const MeetingNote& note) {
    std::string detail = note.formattedDuration();
    if (!note.meetingApp.empty()) detail += " \u00B7 " + note.meetingApp;
    if (!note.tags.empty()) {
        detail += " \u00B7 ";
        for (std::size_t i = 0; i < note.tags.size(); ++i) detail += (i ? ", " : "") + note.tags[i];
    }
    switch (note.status) {
        case MeetingNoteStatus::transcribing:
            detail += " \u23F3 transcribing";
            break;
        case MeetingNoteStatus::summarizing:
            detail += " \u2728 summarizing";
            break;
        case MeetingNoteStatus::transcriptionFailed:
            detail += " \u26A0\uFE0F transcript failed";
            break;
        case MeetingNoteStatus::summaryFailed:
            detail += " \u26A0\uFE0F summary failed";
            break;
        case MeetingNoteStatus::recording:
        case MeetingNoteStatus::completed:
            break;
    }
    return detail;
}

// Only ':' and '/' are replaced: "Standup 10:30/Team" gives "Standup 10-30-Team.md". Other
// characters are kept.
std::string MeetingNotesView::suggestedFileName(const std::string& title) {
    std::string name = title;
    std::replace(name.begin(), name.end(), ':', '-');
    std::replace(name.begin(), name.end(), '/', '-');
    return name + ".md";
}

std::string MeetingNotesView::markdownText(const MeetingNote& note) {
    return "# " + note.title + "\n\n" + note.renderedText(true);
}

// widget() runs first, so the build happens before the notes are stored. The note on screen stays
// selected if it is still listed, and otherwise the first note is selected, or the detail is
// cleared when nothing is listed.
void MeetingNotesView::reload(std::vector<MeetingNote> notes) {
    widget();
    notes_ = std::move(notes);
    displayedNotes_ = filterAndSort(notes_, searchText_, currentSort_);
    reloadList();
    updateEmptyLabel();
    if (!displayedNotes_.empty() && tableView_->selectedItems().isEmpty()) selectFirstNote();
    clearSelectionWhenEmpty();
}

// A note that is not listed (deleted, or hidden by the search) is not left on
// screen, where Delete or Regenerate would act on it unseen.
void MeetingNotesView::clearSelectionWhenEmpty() {
    // Acts only when the list is empty; when other notes remain, the callers select the first one
    // instead.
    if (!displayedNotes_.empty() || !selectedNote_) return;
    selectedNote_.reset();
    refreshDetail();
}

// Rebuilds the rows; the row of the note on screen stays selected when it is
// still listed (its detail pane is left as it was).
void MeetingNotesView::reloadList() {
    // Signals are blocked while the rows are cleared and refilled. Otherwise each change would
    // reach selectionChanged and reset selectedNote_ part way through, and re-selecting the kept
    // row would redraw the detail pane.
    const QSignalBlocker block(tableView_);
    tableView_->clear();
    int keep = -1;
    for (std::size_t i = 0; i < displayedNotes_.size(); ++i) {
        const MeetingNote& n = displayedNotes_[i];
        auto* item = new QListWidgetItem(qs(n.title));
        const QString detail = qs(rowDetail(n));
        item->setData(Qt::AccessibleDescriptionRole, detail);
        item->setToolTip(detail);
        item->setSizeHint(QSize(kListWidth, kRowHeight));
        tableView_->addItem(item);
        if (selectedNote_ && n.id == selectedNote_->id) keep = static_cast<int>(i);
    }
    if (keep >= 0) tableView_->setCurrentRow(keep);
}

void MeetingNotesView::updateEmptyLabel() {
    // Raised each time it is shown so it stays above the splitter, which is laid out after it.
    emptyLabel_->setVisible(displayedNotes_.empty());
    if (emptyLabel_->isVisible()) emptyLabel_->raise();
}

void MeetingNotesView::selectFirstNote() {
    widget();
    if (displayedNotes_.empty()) return;
    {
        // Selecting row 0 with signals blocked, then setting selectedNote_ and refreshing
        // explicitly, redraws the detail exactly once.
        const QSignalBlocker block(tableView_);
        tableView_->setCurrentRow(0);
    }
    selectedNote_ = displayedNotes_.front();
    refreshDetail();
}

// Unlike reload(), a new search always moves the selection to the first match, even when the
// previous note still matches.
void MeetingNotesView::searchChanged() {
    widget();
    searchText_ = searchField_->text().toStdString();
    displayedNotes_ = filterAndSort(notes_, searchText_, currentSort_);
    reloadList();
    updateEmptyLabel();
    if (!displayedNotes_.empty()) selectFirstNote();
    clearSelectionWhenEmpty();
}

void MeetingNotesView::sortChanged() {
    widget();
    const int index = sortPopup_->currentIndex();
    // currentIndex() is -1 while the popup is empty; any index outside the order list is ignored.
    if (index < 0 || index >= static_cast<int>(allMeetingNoteSortOrders.size())) return;
    currentSort_ = allMeetingNoteSortOrders[static_cast<std::size_t>(index)];
    displayedNotes_ = filterAndSort(notes_, searchText_, currentSort_);
    reloadList();
    // The count of notes does not change with the order, so the empty label is left as it is.
    if (!displayedNotes_.empty()) selectFirstNote();
}

void MeetingNotesView::selectionChanged() {
    const int row = tableView_->currentRow();
    const auto selected = tableView_->selectedItems();
    // The guard covers a cleared selection and a row index left over from before a rebuild; either
    // way the detail pane is emptied.
    if (!selected.isEmpty() && row >= 0 && row < static_cast<int>(displayedNotes_.size()))
        selectedNote_ = displayedNotes_[static_cast<std::size_t>(row)];
    else
        selectedNote_.reset();
    refreshDetail();
}

void MeetingNotesView::refreshDetail() {
    // Called before the tab is built, there are no widgets to update.
    if (!tableView_) return;
    auto* tagsLayout = static_cast<QHBoxLayout*>(tagsBar_->layout());
    // Every direct QLabel child of the tags bar is a pill, and a deleted widget leaves its layout,
    // so only the stretch remains after this loop.
    for (QLabel* pill : tagsBar_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) delete pill;
    noteButtons_->setEnabled(selectedNote_.has_value());
    if (!selectedNote_) {
        summaryView_->clear();
        transcriptView_->clear();
        regenSection_->hide();
        return;
    }
    const MeetingNote& note = *selectedNote_;
    int at = 0;
    // Each pill is inserted before the stretch, in tag order, so the pills stay left-aligned.
    for (const std::string& tag : note.tags) tagsLayout->insertWidget(at++, makeTagPill(tag));

    summaryView_->setPlainText(qs(note.renderedText(false)));
    transcriptView_->setPlainText(qs(note.transcript));
    const auto cached = chatHistoryCache_.find(note.id);
    // Each note keeps its own chat log in the cache, and a note with no questions yet shows the
    // intro.
    chatHistoryView_->setPlainText(qs(cached != chatHistoryCache_.end() ? cached->second : kChatIntro));

    regenSection_->show();
    const auto& templates = MeetingTemplate::builtIn();
    // Selects the note's template when it is a built-in one; otherwise the popup keeps its
    // previous choice.
    for (std::size_t i = 0; i < templates.size(); ++i)
        if (templates[i].id == note.templateID) regenTemplatePopup_->setCurrentIndex(static_cast<int>(i));

    // A newly shown note always opens on its Summary page.
    segControl_->button(0)->setChecked(true);
    segmentChanged(0);
}

void MeetingNotesView::segmentChanged(int index) {
    widget();
    if (index < 0 || index > 2) return;
    // Checking the button keeps the segment buttons in step when the page is switched from code
    // rather than by a click.
    if (auto* b = segControl_->button(index)) b->setChecked(true);
    contentStack_->setCurrentIndex(index);
}

void MeetingNotesView::regenerateSummary() {
    widget();
    if (!selectedNote_) return;
    const int index = regenTemplatePopup_->currentIndex();
    const auto& templates = MeetingTemplate::builtIn();
    // Ignores a popup with no valid choice.
    if (index < 0 || index >= static_cast<int>(templates.size())) return;
    if (onRegenerateSummary) onRegenerateSummary(selectedNote_->id, templates[static_cast<std::size_t>(index)].id);
}

void MeetingNotesView::setChatBusy(bool busy) {
    // One busy state for the whole view, not per note: while any question is pending, the input is
    // disabled on every note.
    chatInputField_->setEnabled(!busy);
    chatSendButton_->setEnabled(!busy);
}

void MeetingNotesView::scrollChatToEnd() { scrollToEnd(chatHistoryView_); }

void MeetingNotesView::sendChat() {
    widget();
    if (!selectedNote_) return;
    const std::string question = trimmed(chatInputField_->text().toStdString());
    if (question.empty()) return;
    const std::string id = selectedNote_->id;

    std::string log = chatHistoryView_->toPlainText().toStdString();
    // Adds one newline unless the log already ends in a blank line, so a log ending "…\n" becomes
    // "…\n\n" before "User: …".
    if (!log.empty() && !endsWith(log, "\n\n")) log += "\n";
    log += "User: " + question + "\n\n" + kThinking;
    // The question belongs to this note's log, whichever note is on screen when
    // the answer arrives.
    chatHistoryCache_[id] = log;
    chatHistoryView_->setPlainText(qs(log));
    chatInputField_->clear();
    setChatBusy(true);
    scrollChatToEnd();
    if (!onAskQuestion) return;

    // alive_ is a shared pointer owned by the view, so this weak copy fails to lock once the view
    // is destroyed and the late answer is dropped.
    std::weak_ptr<MeetingNotesView*> weak = alive_;
    onAskQuestion(id, question, [weak, id](std::optional<std::string> answer) {
        // The completion may be called on any thread; the log and widgets are updated on the main
        // thread.
        runOnMain([weak, id, answer = std::move(answer)] {
            auto alive = weak.lock();
            if (!alive) return;
            MeetingNotesView& self = **alive;
            // The cache entry for the asked note is updated even when another note is on screen.
            // The answer replaces the "thinking" line only when that line is still the end of the
            // log, and a missing answer becomes kNoAnswer.
            std::string log = self.chatHistoryCache_[id];
            if (endsWith(log, kThinking)) log.erase(log.size() - kThinking.size());
            log += "AI: " + (answer ? *answer : kNoAnswer) + "\n\n";
            self.chatHistoryCache_[id] = log;
            if (self.selectedNote_ && self.selectedNote_->id == id) self.chatHistoryView_->setPlainText(qs(log));
            self.setChatBusy(false);
            self.scrollChatToEnd();
        });
    });
}

void MeetingNotesView::copySummary() {
    widget();
    if (!selectedNote_) return;
    // Copies what the Summary view shows, which is the selected note's rendered summary.
    platform::clipboard::setText(summaryView_->toPlainText().toStdString());
}

void MeetingNotesView::saveMarkdown() {
    widget();
    if (!selectedNote_) return;
    // The note is copied because the dialog runs its own event loop, in which reload() or a click
    // in the list can replace selectedNote_.
    const MeetingNote note = *selectedNote_;
    QFileDialog dialog(root_ ? root_->window() : nullptr, QStringLiteral("Save as Markdown"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("Markdown (*.md)"), QStringLiteral("Text (*.txt)")});
    dialog.setDefaultSuffix(QStringLiteral("md"));
    dialog.setDirectory(documentsFolder());
    dialog.selectFile(qs(suggestedFileName(note.title)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::filesystem::path target = dialog.selectedFiles().front().toStdString();
    try {
        // Written atomically with mode 0644. On any exception the user gets an alert with the
        // reason, and nothing else changes.
        writeFileAtomically(target, markdownText(note), 0644);
    } catch (const std::exception& e) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Meeting Notes"),
                          QStringLiteral("The meeting note could not be saved."), QMessageBox::Ok,
                          root_ ? root_->window() : nullptr);
        alert.setInformativeText(qs(std::string(e.what()) + "\n\nChoose another folder or file name and try again."));
        alert.exec();
    }
}

void MeetingNotesView::deleteNote() {
    widget();
    if (!selectedNote_) return;
    // The id is taken before the modal loop, for the same reason the note is copied in
    // saveMarkdown.
    const std::string id = selectedNote_->id;
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Meeting Notes"), QStringLiteral("Delete this meeting note?"),
                      QMessageBox::NoButton, root_ ? root_->window() : nullptr);
    alert.setInformativeText(qs(selectedNote_->title));
    QPushButton* del = alert.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Only the Delete button leads to onDeleteNote; Return, Escape and closing the box all keep
    // the note. The list changes only when new notes are given to reload().
    alert.setDefaultButton(cancel);  // Return keeps the note
    alert.setEscapeButton(cancel);
    alert.exec();
    if (alert.clickedButton() != del) return;
    if (onDeleteNote) onDeleteNote(id);
}

// ---- The window -------------------------------------------------------------------

MeetingWindowController::MeetingWindowController()
    : live_(std::make_unique<MeetingLiveView>()), notes_(std::make_unique<MeetingNotesView>()) {}

MeetingWindowController::~MeetingWindowController() {
    // The window takes the tabs' widgets with it; the views see them gone.
    window_.reset();
}

// Runs once. The forwarding closures read the controller's callbacks when they are called, so
// those callbacks may be set before or after the window is built.
void MeetingWindowController::buildWindow() {
    if (window_) return;
    live_->onStart = [this] {
        if (onStartMeeting) onStartMeeting();
    };
    live_->onStop = [this] {
        if (onStopMeeting) onStopMeeting();
    };
    live_->onPause = [this] {
        if (onPauseMeeting) onPauseMeeting();
    };
    live_->onResume = [this] {
        if (onResumeMeeting) onResumeMeeting();
    };
    // A delete handler set directly on the tab (setDeleteNoteHandler) stays.
    if (!notes_->onDeleteNote)
        notes_->onDeleteNote = [this](const std::string& id) {
            if (onDeleteNote) onDeleteNote(id);
        };
    notes_->onRegenerateSummary = [this](const std::string& id, const std::string& templateID) {
        if (onRegenerateSummary) onRegenerateSummary(id, templateID);
    };
    // Without a question handler, the completion is called at once with no answer, so the chat
    // shows kNoAnswer and the input is enabled again.
    notes_->onAskQuestion = [this](const std::string& id, const std::string& question,
                                   MeetingNotesView::AnswerCompletion completion) {
        if (onAskQuestion)
            onAskQuestion(id, question, std::move(completion));
        else
            completion(std::nullopt);
    };

    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("meetingWindow"));
    window_->setWindowTitle(QStringLiteral("Meeting Notes"));
    window_->setAccessibleName(QStringLiteral("Meeting Notes"));
    window_->setMinimumSize(kMinWidth, kMinHeight);
    window_->resize(kWindowWidth, kWindowHeight);
    installWindowKeys(window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    // The tabs stand off the window's edge, as in Settings.
    layout->setContentsMargins(14, 14, 14, 14);
    tabView_ = new QTabWidget;
    tabView_->setObjectName(QStringLiteral("meetingTabs"));
    tabView_->setDocumentMode(false);
    // Adding a tab reparents the view's root, so from then on the window deletes it and
    // deleteIfOrphan leaves it alone.
    tabView_->addTab(live_->widget(), QStringLiteral("Live"));
    tabView_->addTab(notes_->widget(), QStringLiteral("Past Notes"));
    layout->addWidget(tabView_);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred on the primary screen's usable area using the initial size.
        window_->move(area.center() - QPoint(kWindowWidth / 2, kWindowHeight / 2));
    }
}

void MeetingWindowController::show() {
    buildWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void MeetingWindowController::updateLiveTranscript(const std::string& text) { live_->updateTranscript(text); }

void MeetingWindowController::switchToPastNotes() {
    buildWindow();
    tabView_->setCurrentIndex(1);
    // Selects the first displayed note, replacing whichever note was on screen.
    if (!notes_->notes().empty()) notes_->selectFirstNote();
}

void MeetingWindowController::switchToLive() {
    buildWindow();
    tabView_->setCurrentIndex(0);
}

void MeetingWindowController::setDeleteNoteHandler(std::function<void(const std::string& id)> handler) {
    // Builds the tab first. Because buildWindow installs its forwarding handler only when none is
    // set, a handler given here takes effect whether it comes before or after the window is built.
    notes_->widget();
    notes_->onDeleteNote = std::move(handler);
}

}  // namespace talvex
