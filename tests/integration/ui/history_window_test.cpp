// The history window on a real X server: filtering, the title and averages,
// the cards and their buttons, the clipboard and the window's life. Widgets
// are found the way a screen reader finds them: by accessible name.
#include "hud/HudPanel.h"
#include "hud/VisualCueHUD.h"
#include "platform/Clipboard.h"
#include "ui/DictationHistoryWindow.h"

#include "EventLoop.h"
#include "FileDialogs.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QWindow>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::processEventsFor;
using testing::processEventsUntil;

// Builds a fixed local time of 9:00 plus the given minutes and 7 seconds. For example at(1) is
// 09:01:07 local time, which the header check expects to contain ":01:07". Taking the time in the
// local zone keeps that check the same in every time zone.
Date at(int minutesAfterNine) {
    const QDateTime local(QDate(2026, 3, 1), QTime(9, 0, 0).addSecs(minutesAfterNine * 60 + 7));
    return Date(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// Model and latencies default to unset, so such cards show no model or latency in their header and
// are left out of the averages.
DictationHistoryEntry dictation(std::string id, std::string text, std::string app, int minute,
                                std::optional<std::string> model = std::nullopt,
                                std::optional<std::int64_t> modelMs = std::nullopt,
                                std::optional<std::int64_t> totalMs = std::nullopt) {
    DictationHistoryEntry e;
    e.id = std::move(id);
    e.text = std::move(text);
    e.appName = std::move(app);
    e.createdAt = at(minute);
    e.model = std::move(model);
    e.modelLatencyMs = modelMs;
    e.pipelineLatencyMs = totalMs;
    return e;
}

// A command entry: kind "cmd", application "Editor", a model, a total latency of 1400 ms and no
// recognition latency.
DictationHistoryEntry command(std::string id, std::string text, int minute, std::optional<std::string> instruction) {
    DictationHistoryEntry e = dictation(std::move(id), std::move(text), "Editor", minute, "models/gemini-2.5-flash",
                                        std::nullopt, 1400);
    e.entryKind = "cmd";
    e.instruction = std::move(instruction);
    return e;
}

std::vector<std::string> ids(const std::vector<DictationHistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// Searches all descendants of type T, not only direct children. Callers treat anything other than
// exactly one match as not found.
template <class T>
std::vector<T*> named(QWidget* root, const QString& accessibleName) {
    std::vector<T*> out;
    for (T* w : root->findChildren<T*>()) {
        if (w->accessibleName() == accessibleName) out.push_back(w);
    }
    return out;
}

template <class T>
T* child(QWidget* root, const char* objectName) {
    // Recursive search by object name; returns null when no such child exists.
    return root->findChild<T*>(QLatin1String(objectName));
}

class HistoryWindowTest : public ::testing::Test {
protected:
    // Creates the window up front, so window() and the helpers below work before any entries are
    // set.
    void SetUp() override { history.ensureWindow(); }

    QWidget* window() { return history.window(); }
    QLineEdit* searchField() {
        auto fields = named<QLineEdit>(window(), QStringLiteral("Search history"));
        return fields.size() == 1 ? fields.front() : nullptr;
    }
    QString title() { return child<QLabel>(window(), "titleLabel")->text(); }
    QString stats() { return child<QLabel>(window(), "statsLabel")->text(); }
    // The cards in the order shown (top to bottom).
    std::vector<QGroupBox*> cards() {
        std::vector<QGroupBox*> out;
        for (auto* box : window()->findChildren<QGroupBox*>()) {
            if (box->objectName() == QStringLiteral("historyCard")) out.push_back(box);
        }
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return out;
    }
    // Gives an empty string when the label is missing, so tests can compare text without a null
    // check.
    static QString textOf(QWidget* card, const char* objectName) {
        auto* label = child<QLabel>(card, objectName);
        return label ? label->text() : QString();
    }
    static QPushButton* button(QWidget* card, const char* title) {
        auto buttons = named<QPushButton>(card, QString::fromUtf8(title));
        return buttons.size() == 1 ? buttons.front() : nullptr;
    }

    DictationHistoryWindow history;
};

// E0 to E11 at minutes 0 to 11. Exactly three entries contain "invoice", each in a different
// field: E2 in its text, E7 in its application and E10 in its model.
std::vector<DictationHistoryEntry> twelveEntries() {
    std::vector<DictationHistoryEntry> out;
    for (int i = 0; i < 12; ++i) {
        out.push_back(dictation(fmt::format("E{}", i), fmt::format("note number {}", i), "Notes", i));
    }
    out[2].text = "Send the INVOICE today";
    out[7].appName = "Invoice Manager";
    out[10].model = "models/invoice-tuned";
    return out;
}

TEST_F(HistoryWindowTest, SearchNarrowsTheCardsAndTheTitleCountsBoth) {
    history.setEntries(twelveEntries());
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (12)"));
    EXPECT_EQ(cards().size(), 12U);

    // Text, else application, else model; any case; newest first as in the list.
    searchField()->setText(QStringLiteral("  invoice "));
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (3 of 12)"));
    // Newest first: E10 (minute 10), then E7, then E2.
    EXPECT_EQ(ids(history.visibleEntries()), (std::vector<std::string>{"E10", "E7", "E2"}));
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_EQ(textOf(shown[0], "cardBody"), QStringLiteral("note number 10"));
    EXPECT_EQ(textOf(shown[2], "cardBody"), QStringLiteral("Send the INVOICE today"));

    // Blank is no filter at all.
    searchField()->setText(QStringLiteral(" \t  "));
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (12)"));
    EXPECT_EQ(cards().size(), 12U);

    searchField()->setText(QStringLiteral("invoice"));
    // Clearing the field brings the whole list back.
    searchField()->clear();
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (12)"));
    EXPECT_EQ(cards().size(), 12U);

    // A new list keeps the search text applied.
    searchField()->setText(QStringLiteral("INVOICE"));
    auto fewer = twelveEntries();
    // Removing E7 leaves 11 entries, of which E10 and E2 still match the search text that stayed
    // in the field.
    fewer.erase(fewer.begin() + 7);
    history.setEntries(fewer);
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (2 of 11)"));
    EXPECT_EQ(cards().size(), 2U);
}

TEST_F(HistoryWindowTest, FilterMatchesFieldsCaseInsensitively) {
    std::vector<DictationHistoryEntry> entries{
        dictation("old", "Crème brûlée recipe", "Browser", 1),
        dictation("mid", "meeting at noon", "CALENDAR", 2, "whisper-large"),
        dictation("new", "nothing here", "Terminal", 3),
    };
    history.setEntries(entries);
    // The window keeps entries newest first, whatever order they were given in.
    ASSERT_EQ(ids(history.allEntries()), (std::vector<std::string>{"new", "mid", "old"}));

    const struct {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"CRÈME", {"old"}},          // text, beyond ASCII
        {"calendar", {"mid"}},       // application
        {"WHISPER", {"mid"}},        // model
        {"e", {"new", "mid", "old"}},
        {"models", {}},              // no entry has a model with that text
        {"\u00a0noon\u00a0", {"mid"}},  // trimmed of any white space
    };
    // Each query replaces the last one; no filters add up.
    for (const auto& c : cases) {
        searchField()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(ids(history.visibleEntries()), c.expected) << c.query;
        EXPECT_EQ(cards().size(), c.expected.size()) << c.query;
    }
}

TEST_F(HistoryWindowTest, AveragesCoverTheVisibleEntries) {
    history.setEntries({dictation("slow", "slow one", "A", 1, "m", 5000, 9000),
                        dictation("fast", "fast one", "A", 2, "m", 200, 1000),
                        dictation("unmeasured", "fast too", "A", 3)});
    // Only entries with latencies count. With all three visible, (9000 + 1000) / 2 = 5.0 s to text
    // and (5000 + 200) / 2 = 2.6 s of recognition; the unmeasured entry is ignored.
    EXPECT_EQ(stats(), QStringLiteral("Average time to text: 5.0 s \u00B7 Average recognition time: 2.6 s"));
    searchField()->setText(QStringLiteral("fast"));
    // "fast" matches "fast one" and "fast too", but only the first is measured, so the averages
    // are its own 1.0 s and 0.2 s.
    EXPECT_EQ(stats(), QStringLiteral("Average time to text: 1.0 s \u00B7 Average recognition time: 0.2 s"));
    searchField()->setText(QStringLiteral("too"));
    // Only the unmeasured entry is visible, so there is nothing to average and the line is empty.
    EXPECT_EQ(stats(), QString());
}

TEST_F(HistoryWindowTest, CommandAndDictationCardsShowTheirOwnControls) {
    // A 120-character instruction is expected in full followed by "…", while a 119-character one
    // appears without it. An empty instruction gives no instruction label at all.
    const std::string longInstruction(120, 'q');
    history.setEntries({
        dictation("d", "hello there", "Mail", 1, "models/gemini-2.5-flash", 300, 1234),
        command("c-long", "rewritten text", 2, longInstruction),
        command("c-short", "short result", 3, std::string(119, 'w')),
        command("c-none", "no input", 4, std::string()),
        dictation("plain", "<b>not bold</b>", "Terminal", 5),
    });
    // Newest first: minute 5 "plain", then the commands at minutes 4, 3 and 2, and the dictation
    // at minute 1 last.
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 5U);
    QWidget* plain = shown[0];
    QWidget* noInput = shown[1];
    QWidget* shortCmd = shown[2];
    QWidget* longCmd = shown[3];
    QWidget* dict = shown[4];

    // Command cards have the CMD badge and Copy, but no translation buttons.
    for (QWidget* cmd : {noInput, shortCmd, longCmd}) {
        EXPECT_EQ(textOf(cmd, "commandBadge"), QStringLiteral("CMD"));
        EXPECT_EQ(button(cmd, "To English"), nullptr);
        EXPECT_EQ(button(cmd, "To Hindi"), nullptr);
        EXPECT_NE(button(cmd, "Copy"), nullptr);
    }
    for (QWidget* d : {dict, plain}) {
        EXPECT_EQ(child<QLabel>(d, "commandBadge"), nullptr);
        EXPECT_NE(button(d, "To English"), nullptr);
        EXPECT_NE(button(d, "To Hindi"), nullptr);
        EXPECT_NE(button(d, "Copy"), nullptr);
        EXPECT_EQ(child<QLabel>(d, "cardInstruction"), nullptr);
    }

    EXPECT_EQ(textOf(longCmd, "cardInstruction"), QString::fromStdString("Input: " + longInstruction + "…"));
    EXPECT_EQ(textOf(shortCmd, "cardInstruction"), QString::fromStdString("Input: " + std::string(119, 'w')));
    EXPECT_EQ(child<QLabel>(noInput, "cardInstruction"), nullptr);

    // Header: time with seconds, application, model without its folder, total latency.
    const QString header = textOf(dict, "cardHeader");
    EXPECT_TRUE(header.contains(QStringLiteral(":01:07"))) << header.toStdString();
    EXPECT_FALSE(header.contains(QStringLiteral("2026"))) << header.toStdString();
    EXPECT_TRUE(header.endsWith(QStringLiteral(" • Mail • gemini-2.5-flash • 1.2 s"))) << header.toStdString();
    EXPECT_TRUE(textOf(plain, "cardHeader").endsWith(QStringLiteral(":05:07 • Terminal")))
        << textOf(plain, "cardHeader").toStdString();
    // Screen readers hear the header as the card's name.
    EXPECT_EQ(dict->accessibleName(), header);

    // Dictated text is shown as typed, never as markup.
    auto* body = child<QLabel>(plain, "cardBody");
    ASSERT_NE(body, nullptr);
    // The body must show the tags literally, and its text format must be plain text so that they
    // are never rendered.
    EXPECT_EQ(body->text(), QStringLiteral("<b>not bold</b>"));
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
}

TEST_F(HistoryWindowTest, EmptyListSaysSo) {
    history.setEntries({});
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (0)"));
    EXPECT_TRUE(cards().empty());
    // The placeholder label exists only while the list is empty.
    auto* empty = child<QLabel>(window(), "emptyLabel");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("No history yet."));

    history.setEntries({dictation("a", "one", "A", 1)});
    EXPECT_EQ(child<QLabel>(window(), "emptyLabel"), nullptr);
    EXPECT_EQ(cards().size(), 1U);
}

TEST_F(HistoryWindowTest, CopyPutsTheVisibleEntryOnTheClipboard) {
    history.setEntries(twelveEntries());
    searchField()->setText(QStringLiteral("invoice"));
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 3U);

    platform::clipboard::setText("before");
    // shown[2] is the bottom card, E2, the oldest of the three matches, so its text is the one
    // copied.
    button(shown[2], "Copy")->click();
    EXPECT_EQ(platform::clipboard::text(), std::optional<std::string>("Send the INVOICE today"));

    HudPanel* panel = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        // The HUD surface may not exist yet, or may not be a panel, until the copy cue shows, so
        // it is looked up again on every poll.
        panel = dynamic_cast<HudPanel*>(VisualCueHUD::shared().surface());
        return panel && panel->isVisible();
    }));
    EXPECT_EQ(panel->message(), QStringLiteral("Copied from History"));
    // Gone again shortly after 0.8 s.
    EXPECT_TRUE(processEventsUntil([&] { return !VisualCueHUD::shared().isShown(); }, 3000));

    platform::clipboard::setText("untouched");
    // With three cards visible, -1 and 3 are both out of range and must leave the clipboard
    // unchanged.
    history.copyEntry(-1);
    history.copyEntry(3);
    EXPECT_EQ(platform::clipboard::text(), std::optional<std::string>("untouched"));
}

TEST_F(HistoryWindowTest, ScriptButtonsHandTheEntryOver) {
    history.setEntries(twelveEntries());
    searchField()->setText(QStringLiteral("invoice"));
    std::vector<std::pair<DictationHistoryEntry, HistoryTransformMode>> calls;
    history.onTransformEntry = [&](const DictationHistoryEntry& e, HistoryTransformMode m) { calls.emplace_back(e, m); };

    auto shown = cards();
    ASSERT_EQ(shown.size(), 3U);
    // Button clicks pass on the visible entry at the card's index: shown[1] is E7 and shown[2] is
    // E2.
    button(shown[1], "To English")->click();
    button(shown[2], "To Hindi")->click();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].first, history.visibleEntries()[1]);
    EXPECT_EQ(calls[0].first.id, "E7");
    EXPECT_EQ(calls[0].second, HistoryTransformMode::toEnglish);
    EXPECT_EQ(calls[1].first.id, "E2");
    EXPECT_EQ(calls[1].second, HistoryTransformMode::toHindi);

    // Out-of-range indices call no handler.
    history.transformEntryToEnglish(-1);
    history.transformEntryToHindi(3);
    EXPECT_EQ(calls.size(), 2U);

    // The handler may give the window a new list at once: the card whose button
    // was clicked goes away under it.
    history.onTransformEntry = [&](const DictationHistoryEntry& e, HistoryTransformMode) {
        auto updated = twelveEntries();
        for (auto& u : updated) {
            if (u.id == e.id) u.text = "invoice in English";
        }
        history.setEntries(updated);
    };
    // shown[0] is E10. Its new text still matches "invoice", so after the list is replaced it
    // stays the top card.
    QPointer<QWidget> clicked = shown[0];
    button(shown[0], "To English")->click();
    EXPECT_EQ(textOf(cards()[0], "cardBody"), QStringLiteral("invoice in English"));
    // Deleted once control is back in the event loop (deferred deletes need a
    // running loop; the test stands in for it).
    EXPECT_FALSE(clicked.isNull());
    // Sends the pending deferred deletes by hand, as the event loop would. The card that was
    // clicked must be gone after that, not before.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(clicked.isNull());

    history.onTransformEntry = nullptr;
    // With no handler set, the click must do nothing.
    button(cards()[0], "To Hindi")->click();  // nobody to hand it to: nothing happens
}

TEST_F(HistoryWindowTest, ClearAsksFirstAndOnlyClearsOnConfirmation) {
    history.setEntries(twelveEntries());
    auto clear = named<QPushButton>(window(), QStringLiteral("Clear"));
    ASSERT_EQ(clear.size(), 1U);
    // No clear handler yet, so the click neither asks nor clears.
    clear.front()->click();  // no handler yet: nothing happens, nothing is asked
    EXPECT_EQ(history.allEntries().size(), 12U);

    int calls = 0;
    history.onClearHistory = [&] {
        ++calls;
        history.setEntries({});
    };
    // Return takes the default button, Escape the escape button: neither clears.
    // Only a click on "Clear" does.
    struct Answer {
        const char* how;
        int callsAfter;
    };
    // Return triggers the default button, Cancel, and Escape cancels too; only a click on the
    // "Clear" button runs the handler. So calls stays 0 for the first three answers and becomes 1
    // for the last.
    for (const Answer& answer : {Answer{"Return", 0}, Answer{"Escape", 0}, Answer{"Cancel", 0}, Answer{"Clear", 1}}) {
        QString question, defaultButton;
        bool answered = false;
        // The answer is captured by value, so each round's callback keeps its own answer.
        testing::whenModal([&, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            const std::string how = answer.how;
            if (how == "Return" || how == "Escape") {
                QKeyEvent press(QEvent::KeyPress, how == "Return" ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
                // The key goes where a real keypress would, to the box's focus widget, or to the
                // box itself if nothing in it has focus.
                QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &press);
            } else {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer.how) b->click();
            }
            answered = true;
        });
        clear.front()->click();
        // Waits until the dialog was answered and no modal widget is left, so the next round
        // starts with no dialog open.
        ASSERT_TRUE(processEventsUntil([&] { return answered && !QApplication::activeModalWidget(); })) << answer.how;
        EXPECT_EQ(question, QStringLiteral("Clear all 12 dictations?")) << answer.how;
        EXPECT_EQ(defaultButton, QStringLiteral("Cancel"));
        EXPECT_EQ(calls, answer.callsAfter) << answer.how;
    }
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (0)"));
    EXPECT_NE(child<QLabel>(window(), "emptyLabel"), nullptr);
    // The list is now empty, so a click must not open a dialog, and the handler count stays 1.
    clear.front()->click();  // nothing left to clear: nothing is asked
    EXPECT_EQ(calls, 1);
}

TEST_F(HistoryWindowTest, LayoutKeepsEveryControlInsideItsCard) {
    history.setEntries({
        dictation("d", "The quick brown fox jumps over the lazy dog. " + std::string(150, 'x') + " and then some more words",
                  "An Application With A Rather Long Name That Keeps Going", 1, "models/gemini-2.5-flash-preview",
                  250, 1200),
        command("c",
                "Make this more formal: the quarterly numbers look good and we should celebrate with the team "
                "next week after the launch.",
                2,
                "the quarterly numbers look good and we should celebrate with the team next week after the launch, "
                "with cake and more"),
        dictation("n", "Short\nnote", "Notes", 3),
    });
    // Layout is checked on a shown window, since sizes are settled only once the window is
    // exposed.
    history.showAndActivate();
    ASSERT_TRUE(processEventsUntil([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }));
    auto* scroll = child<QScrollArea>(window(), "historyScroll");
    ASSERT_NE(scroll, nullptr);
    // Every card fills the viewport width. Every control other than the header, body and
    // instruction lies inside the card, is centred on the header line within 1 px, and starts at
    // least 8 px right of the header's last pixel (right() is inclusive, hence the + 1).
    auto checkCards = [&] {
        const auto shown = cards();
        ASSERT_EQ(shown.size(), 3U);
        for (QWidget* card : shown) {
            SCOPED_TRACE(card->accessibleName().toStdString());
            EXPECT_EQ(card->width(), scroll->viewport()->width());
            auto* header = child<QLabel>(card, "cardHeader");
            int firstControl = card->width();
            for (QWidget* w : card->findChildren<QWidget*>()) {
                if (w == header || w->objectName() == QStringLiteral("cardBody") ||
                    w->objectName() == QStringLiteral("cardInstruction")) {
                    continue;
                }
                EXPECT_TRUE(card->rect().contains(w->geometry())) << w->objectName().toStdString();
                // Centred on the header line.
                EXPECT_NEAR(w->geometry().center().y(), header->geometry().center().y(), 1)
                    << w->objectName().toStdString();
                firstControl = std::min(firstControl, w->x());
            }
            EXPECT_LE(header->geometry().right() + 1 + 8, firstControl);
            auto* body = child<QLabel>(card, "cardBody");
            EXPECT_GE(body->y(), header->geometry().bottom());
            // Wrapped lines get all the height they need: nothing cut off at
            // the bottom, nothing drawn over the next line.
            int bottom = body->geometry().bottom();
            // Each wrapping label must be at least as tall as heightForWidth asks for at its
            // width; the lowest one must still leave 10 px at the card's bottom.
            for (auto* label : card->findChildren<QLabel*>()) {
                if (!label->wordWrap()) continue;
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                bottom = std::max(bottom, label->geometry().bottom());
            }
            if (auto* instruction = child<QLabel>(card, "cardInstruction")) {
                EXPECT_GE(instruction->y(), body->geometry().bottom());
            }
            EXPECT_LE(bottom, card->height() - 10);
        }
        // A line break in the text starts a new line.
        auto* shortBody = child<QLabel>(shown[0], "cardBody");
        EXPECT_GE(shortBody->height(), 2 * shortBody->fontMetrics().height());
        // The long text wraps instead of widening the card, and the word wider
        // than a line breaks inside: no ink in the body's right margin.
        auto* longBody = child<QLabel>(shown[2], "cardBody");
        const QFontMetrics fm = longBody->fontMetrics();
        // At least as many lines as the whole text is wide: nothing clipped.
        const int lines = static_cast<int>(
            std::ceil(fm.horizontalAdvance(longBody->text()) / double(longBody->contentsRect().width())));
        EXPECT_GE(longBody->height(), lines * fm.height());
        // Any pixel darker than lightness 128 counts as ink. There must be ink in the body at all,
        // more than 100 pixels, but none in its right margin, which the long word would fill if it
        // did not break.
        const QImage image = longBody->grab().toImage();
        const int margin = longBody->contentsMargins().right();
        // The margin must be at least 8 px wide so that the ink check covers a real strip.
        ASSERT_GE(margin, 8);
        int ink = 0;
        int inkInMargin = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (QColor(image.pixel(x, y)).lightness() >= 128) continue;
                ++ink;
                if (x >= image.width() - margin) ++inkInMargin;
            }
        }
        EXPECT_GT(ink, 100);
        EXPECT_EQ(inkInMargin, 0);
    };
    {
        SCOPED_TRACE("560 wide");
        // The first pass uses the window's default width of 560.
        checkCards();
    }
    window()->resize(400, 420);
    // Waits until the cards have reflowed to the new viewport width, then lets layout finish
    // before checking again.
    ASSERT_TRUE(processEventsUntil([&] { return cards().front()->width() == scroll->viewport()->width(); }));
    processEventsFor(100);
    {
        SCOPED_TRACE("400 wide");
        checkCards();
    }
}

TEST_F(HistoryWindowTest, ClosingHidesTheSameWindowForNextTime) {
    history.setEntries(twelveEntries());
    history.showAndActivate();
    QPointer<QWidget> first = window();
    // Up to 10 s for the window manager to activate the window.
    ASSERT_TRUE(processEventsUntil([&] { return first->isActiveWindow(); }, 10000));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Recent Dictations"));
    EXPECT_EQ(first->size(), QSize(560, 420));
    searchField()->setText(QStringLiteral("invoice"));

    // close() returns true and the window is only hidden: the QPointer shows the widget still
    // exists.
    ASSERT_TRUE(first->close());
    EXPECT_TRUE(processEventsUntil([&] { return !first->isVisible(); }));
    ASSERT_FALSE(first.isNull());

    history.setEntries(twelveEntries());
    history.showAndActivate();
    // The same widget is shown again, and the search text typed before closing still filters it: 3
    // of 12.
    EXPECT_EQ(window(), first.data());
    EXPECT_TRUE(processEventsUntil([&] { return first->isActiveWindow(); }, 10000));
    EXPECT_EQ(title(), QStringLiteral("Recent Activity (3 of 12)"));
}

}  // namespace
}  // namespace talvex
