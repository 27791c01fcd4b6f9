// The meeting window on a real X server, in process: the live tab as the
// recorder drives it, the notes list with search and sort, the detail pane,
// the chat with answers arriving from another thread, the Markdown export and
// its failure, and deletion behind its confirmation. Controls are found the
// way a screen reader finds them: by accessible name.
#include "ui/MeetingWindowController.h"

#include "config/Catalogues.h"
#include "platform/Clipboard.h"

#include "EventLoop.h"
#include "FileDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace talvex {
namespace {

using testing::chooseFile;
using testing::processEventsFor;
using testing::processEventsUntil;
using testing::whenModal;

// Reads the whole file in binary mode so the exported Markdown is compared byte for byte; a file
// that cannot be opened yields an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Searches every descendant of type W, since findChildren recurses by default, and returns the
// first whose accessible name matches exactly, or null when none does; when several match, the
// order findChildren returns decides which one wins.
template <typename W>
W* named(QWidget* root, const QString& accessibleName) {
    for (W* w : root->findChildren<W*>())
        if (w->accessibleName() == accessibleName) return w;
    return nullptr;
}

// Looks a widget up by objectName instead of accessible name and returns null when none exists; it
// is used for labels and sections that these tests reach only by objectName.
template <typename W>
W* byObjectName(QWidget* root, const char* name) {
    return root->findChild<W*>(QLatin1String(name));
}

// Builds a completed note with a fixed 65-second duration, which the list description later
// renders as "1 min 5s"; the transcript defaults to a placeholder so each test only spells out
// what it checks.
MeetingNote note(std::string id, std::string title, std::string summary, std::string transcript = "words") {
    MeetingNote n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.summary = std::move(summary);
    n.transcript = std::move(transcript);
    n.durationSeconds = 65;
    n.templateID = "default";
    n.status = MeetingNoteStatus::completed;
    return n;
}

// Collects the row texts in display order, so sort and filter results compare as plain vectors; an
// empty list gives an empty vector.
std::vector<std::string> rowTitles(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Each test gets a fresh controller, shows it and waits for the window to become visible, because
// mapping a window on a real X server finishes only after events are processed; TearDown destroys
// the controller so no window outlives its test.
class MeetingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_unique<MeetingWindowController>();
        controller_->show();
        ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible(); }));
    }
    void TearDown() override { controller_.reset(); }

    QWidget* window() { return controller_->window(); }
    // The fixture's accessors search the window again on each call rather than caching, so they
    // still find widgets that a reload may have rebuilt.
    QListWidget* list() { return named<QListWidget>(window(), "Meetings"); }
    QLabel* emptyLabel() { return byObjectName<QLabel>(window(), "emptyLabel"); }
    QPlainTextEdit* text(const char* accessibleName) { return named<QPlainTextEdit>(window(), accessibleName); }
    QPushButton* button(const char* accessibleName) { return named<QPushButton>(window(), accessibleName); }
    // Replaces the notes, switches to the second tab, then runs the event loop for 30 ms so that
    // queued layout and visibility changes land before a test checks isVisible.
    void showPastNotes(std::vector<MeetingNote> notes) {
        controller_->reload(std::move(notes));
        controller_->switchToPastNotes();
        processEventsFor(30);
    }

    std::unique_ptr<MeetingWindowController> controller_;
};

TEST_F(MeetingWindow, LiveTabFollowsTheRecordersCalls) {
    auto* tabs = window()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Live");
    EXPECT_EQ(tabs->tabText(1), "Past Notes");
    EXPECT_EQ(window()->windowTitle(), "Meeting Notes");

    auto* timer = byObjectName<QLabel>(window(), "timerLabel");
    auto* status = byObjectName<QLabel>(window(), "statusLabel");
    auto* app = byObjectName<QLabel>(window(), "appLabel");
    auto* preview = named<QLabel>(window(), "Live preview");
    auto* spinner = named<QProgressBar>(window(), "Summarizing");
    auto* stop = button("Stop & Summarize");
    auto* pause = button("Pause");
    ASSERT_TRUE(timer && status && app && preview && spinner && stop && pause);
    // A fresh tab is inactive and offers to start a meeting.
    auto* start = button("Start Meeting Recording");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(status->text(), "No meeting is being recorded");
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(start->isHidden());
    EXPECT_TRUE(start->isEnabled());
    int starts = 0;
    controller_->onStartMeeting = [&] { ++starts; };
    start->click();
    EXPECT_EQ(starts, 1);

    int stops = 0, pauses = 0, resumes = 0;
    controller_->onStopMeeting = [&] { ++stops; };
    controller_->onPauseMeeting = [&] { ++pauses; };
    controller_->onResumeMeeting = [&] { ++resumes; };

    // A transcript is set before recording starts; the check after setRecordingActive(true) proves
    // that starting a recording clears what was left over.
    controller_->updateLiveTranscript("left over from last time");
    controller_->setRecordingActive(true, "Zoom");
    EXPECT_EQ(status->text(), "\u25CF Recording");
    EXPECT_EQ(app->text(), "via Zoom");
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_TRUE(start->isHidden()) << "no second meeting while one runs";
    EXPECT_TRUE(text("Live transcript")->toPlainText().isEmpty());

    // 3725 seconds is 1 h 2 min 5 s, so the timer switches to an hours field with zero-padded
    // minutes and seconds once a meeting passes an hour.
    controller_->updateElapsed(3725);
    EXPECT_EQ(timer->text(), "1:02:05");
    controller_->updateLivePreview("and then we");
    EXPECT_EQ(preview->text(), "\u2B24 and then we");
    // A committed transcript chunk also clears the pending preview line; an empty preview
    // afterwards keeps the label empty and adds no marker.
    controller_->updateLiveTranscript("First chunk.\n\nSecond chunk.");
    EXPECT_EQ(text("Live transcript")->toPlainText(), "First chunk.\n\nSecond chunk.");
    EXPECT_TRUE(preview->text().isEmpty());
    controller_->updateLivePreview("");
    EXPECT_TRUE(preview->text().isEmpty());

    // The same button toggles: the first click calls onPauseMeeting and retitles it Resume, the
    // second calls onResumeMeeting and restores both the title and the recording status.
    pause->click();
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(controller_->liveView().isPaused());
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_EQ(status->text(), "\u23F8 Paused");
    pause->click();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(status->text(), "\u25CF Recording");

    stop->click();
    EXPECT_EQ(stops, 1);
    // While summarizing, stop stays disabled and the progress bar shows; clearing the flag hides
    // the bar again.
    controller_->setSummarizing(true);
    EXPECT_EQ(status->text(), "Summarizing with AI\u2026");
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(spinner->isHidden());
    controller_->setSummarizing(false);
    EXPECT_TRUE(spinner->isHidden());

    // A recording that starts without an app, paused, then ends.
    controller_->setRecordingActive(true, "");
    EXPECT_TRUE(app->text().isEmpty());
    pause->click();
    controller_->updateLiveTranscript("Final words.");
    controller_->updateLivePreview("still speaking");
    // Ending a recording while paused resets the paused state and the button title, so the next
    // recording starts unpaused.
    controller_->setRecordingActive(false, "");
    EXPECT_FALSE(controller_->liveView().isPaused());
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(status->text(), "Recording complete.");
    EXPECT_FALSE(start->isHidden()) << "the next meeting can start here";
    EXPECT_TRUE(preview->text().isEmpty());
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_TRUE(spinner->isHidden());
    // The transcript of the meeting stays readable after it ended.
    EXPECT_EQ(text("Live transcript")->toPlainText(), "Final words.");
}

TEST_F(MeetingWindow, ListSearchSortAndTheEmptyLabel) {
    // With no notes there is no selection, so the empty label shows and the regenerate section
    // stays hidden.
    showPastNotes({});
    EXPECT_TRUE(emptyLabel()->isVisible());
    EXPECT_FALSE(byObjectName<QWidget>(window(), "regenSection")->isVisible());

    MeetingNote tagged = note("C", "Zed sync", "Numbers");
    tagged.tags = {"finance"};
    // Default order keeps the order of the vector passed in, and the first row is selected as soon
    // as the list fills.
    showPastNotes({note("A", "beta review", "The budget"), note("B", "Alpha kickoff", "plans"), tagged});
    EXPECT_FALSE(emptyLabel()->isVisible());
    EXPECT_EQ(rowTitles(list()), (std::vector<std::string>{"beta review", "Alpha kickoff", "Zed sync"}));
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_EQ(controller_->notesView().selectedNote()->id, "A");
    // The accessible description of a row joins the formatted duration and the note's tags, so a
    // screen reader hears both.
    EXPECT_EQ(list()->item(2)->data(Qt::AccessibleDescriptionRole).toString(), "1 min 5s \u00B7 finance");

    auto* sort = named<QComboBox>(window(), "Sort");
    ASSERT_EQ(sort->count(), 4);
    EXPECT_EQ(sort->itemText(2), "Title A \u2192 Z");
    // The expected order puts both capitalised titles ahead of "beta review"; after a re-sort the
    // selection follows row 0, which is now note B.
    sort->setCurrentIndex(2);
    EXPECT_EQ(rowTitles(list()), (std::vector<std::string>{"Alpha kickoff", "Zed sync", "beta review"}));
    EXPECT_EQ(controller_->notesView().selectedNote()->id, "B");
    // Sort index 1 yields the reverse of the order the notes were given in.
    sort->setCurrentIndex(1);
    EXPECT_EQ(rowTitles(list()), (std::vector<std::string>{"Zed sync", "Alpha kickoff", "beta review"}));

    auto* search = named<QLineEdit>(window(), "Search notes");
    // "BUDGET" matches only the summary "The budget", so the search ignores case and looks beyond
    // titles; the single remaining row is selected and its summary is shown.
    search->setText("BUDGET");
    EXPECT_EQ(rowTitles(list()), (std::vector<std::string>{"beta review"}));
    EXPECT_EQ(text("Summary")->toPlainText(), "The budget");
    // A search with no match empties the list, shows the empty label, drops the selection and
    // disables Delete, since no note is left to act on.
    search->setText("nothing like this");
    EXPECT_TRUE(rowTitles(list()).empty());
    EXPECT_TRUE(emptyLabel()->isVisible());
    // Nothing listed, nothing to act on: the pane is empty and its buttons off.
    EXPECT_FALSE(controller_->notesView().selectedNote().has_value());
    EXPECT_TRUE(text("Summary")->toPlainText().isEmpty());
    EXPECT_FALSE(button("Delete")->isEnabled());
    // The screenshot is written only when the environment variable names a folder; otherwise the
    // test takes none.
    if (const char* shots = std::getenv("TALVEX_SCREENSHOT_DIR"))
        window()->grab().save(QString::fromStdString(std::string(shots) + "/meeting-empty.png"));
    search->clear();
    EXPECT_EQ(rowTitles(list()).size(), 3U);
    EXPECT_FALSE(emptyLabel()->isVisible());

    // Closing only hides: the window comes back with its tab, search, sort and selection.
    search->setText("a");
    list()->setCurrentRow(1);
    const std::string selected = controller_->notesView().selectedNote()->id;
    // The pointers search and sort are reused after the window comes back, which only works
    // because closing hides the window and keeps its widgets alive.
    window()->close();
    ASSERT_TRUE(processEventsUntil([&] { return !window()->isVisible(); }));
    controller_->show();
    ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible(); }));
    EXPECT_EQ(window()->findChild<QTabWidget*>()->currentIndex(), 1);
    EXPECT_EQ(search->text(), "a");
    EXPECT_EQ(sort->currentIndex(), 1);
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(controller_->notesView().selectedNote()->id, selected);
}

TEST_F(MeetingWindow, DetailShowsSummaryTranscriptTagsAndRegenerates) {
    MeetingNote n = note("A", "Design", "We agreed.", "Alice: hello\n\nBob: hi");
    n.keyPoints = {"Layout fixed"};
    n.tags = {"design", "q3"};
    // The note uses the second built-in template, so the popup must show index 1 rather than
    // falling back to the first entry.
    const auto& templates = MeetingTemplate::builtIn();
    ASSERT_GE(templates.size(), 2U);
    n.templateID = templates[1].id;
    showPastNotes({n, note("B", "Other", "Second")});

    // The summary pane composes the summary, a blank line, a "Key Points" heading and one bullet
    // line per key point.
    EXPECT_EQ(text("Summary")->toPlainText(), "We agreed.\n\nKey Points\n\u2022 Layout fixed");
    EXPECT_EQ(text("Transcript")->toPlainText(), "Alice: hello\n\nBob: hi");
    std::vector<QString> pills;
    // The tag pills are the labels inside tagsBar, in the order of the note's tags.
    for (auto* l : byObjectName<QWidget>(window(), "tagsBar")->findChildren<QLabel*>()) pills.push_back(l->text());
    EXPECT_EQ(pills, (std::vector<QString>{"design", "q3"}));
    auto* templatePopup = named<QComboBox>(window(), "Template");
    EXPECT_EQ(templatePopup->currentIndex(), 1);
    EXPECT_TRUE(byObjectName<QWidget>(window(), "regenSection")->isVisible());

    // The segments show one view each.
    button("Transcript")->click();
    EXPECT_TRUE(text("Transcript")->isVisible());
    EXPECT_FALSE(text("Summary")->isVisible());
    button("Chat")->click();
    EXPECT_TRUE(text("Chat")->isVisible());
    EXPECT_EQ(text("Chat")->toPlainText(), "AI: Ask any question about this meeting based on the transcript.\n\n");

    std::vector<std::pair<std::string, std::string>> asked;
    controller_->onRegenerateSummary = [&](const std::string& id, const std::string& templateID) {
        asked.emplace_back(id, templateID);
    };
    // Regenerate reports the selected note's id together with the template now picked in the
    // popup, not the template stored on the note.
    templatePopup->setCurrentIndex(0);
    button("Regenerate Summary")->click();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"A", templates[0].id}));

    // Selecting another note goes back to the summary segment; its tags replace the old ones.
    list()->setCurrentRow(1);
    EXPECT_EQ(text("Summary")->toPlainText(), "Second");
    EXPECT_TRUE(text("Summary")->isVisible());
    EXPECT_TRUE(byObjectName<QWidget>(window(), "tagsBar")->findChildren<QLabel*>().isEmpty());

    // Copy Summary puts only the plain summary text on the clipboard.
    button("Copy Summary")->click();
    EXPECT_EQ(platform::clipboard::text(), "Second");
}

TEST_F(MeetingWindow, ChatAnswersArriveFromAnotherThreadAndBlockASecondQuestion) {
    showPastNotes({note("A", "First", "one"), note("B", "Second", "two")});
    std::vector<std::string> questions;
    // The completions are kept rather than called, so the test decides when an answer arrives and
    // on which thread.
    std::vector<MeetingNotesView::AnswerCompletion> pending;
    controller_->onAskQuestion = [&](const std::string& id, const std::string& question,
                                     MeetingNotesView::AnswerCompletion completion) {
        questions.push_back(id + ": " + question);
        pending.push_back(std::move(completion));
    };
    button("Chat")->click();
    auto* input = named<QLineEdit>(window(), "Question");
    // A question of only spaces is dropped: the callback is never called.
    input->setText("   ");
    button("Send")->click();
    EXPECT_TRUE(questions.empty());

    // Invoking the returnPressed signal sends like the Send button, and surrounding spaces are
    // trimmed before the question is passed on.
    input->setText("  Who owns the budget?  ");
    QMetaObject::invokeMethod(input, "returnPressed");
    ASSERT_EQ(questions, (std::vector<std::string>{"A: Who owns the budget?"}));
    // While an answer is pending the chat shows a thinking line and both the input and Send are
    // disabled, which blocks a second question.
    EXPECT_TRUE(text("Chat")->toPlainText().endsWith("User: Who owns the budget?\n\nAI is thinking...\n"));
    EXPECT_FALSE(input->isEnabled());
    EXPECT_FALSE(button("Send")->isEnabled());

    // The user looks at another note while the answer is on its way.
    list()->setCurrentRow(1);
    std::thread([done = pending[0]] { done(std::string("Carol does.")); }).join();
    ASSERT_TRUE(processEventsUntil([&] { return input->isEnabled(); }));
    // Note B's chat shows only the intro line, so the answer went into note A's history even
    // though B was selected.
    EXPECT_EQ(text("Chat")->toPlainText(), "AI: Ask any question about this meeting based on the transcript.\n\n");
    list()->setCurrentRow(0);
    button("Chat")->click();
    EXPECT_EQ(text("Chat")->toPlainText(),
              "AI: Ask any question about this meeting based on the transcript.\n\nUser: Who owns the budget?\n\n"
              "AI: Carol does.\n\n");

    // No answer at all reads as an apology.
    input->setText("And the deadline?");
    button("Send")->click();
    ASSERT_EQ(pending.size(), 2U);
    // A completion with no value produces the apology line and re-enables the input.
    std::thread([done = pending[1]] { done(std::nullopt); }).join();
    ASSERT_TRUE(processEventsUntil([&] { return input->isEnabled(); }));
    EXPECT_TRUE(text("Chat")->toPlainText().endsWith(
        "User: And the deadline?\n\nAI: Sorry, I couldn't process your question.\n\n"));
    if (const char* shots = std::getenv("TALVEX_SCREENSHOT_DIR"))
        window()->grab().save(QString::fromStdString(std::string(shots) + "/meeting-chat.png"));
}

TEST_F(MeetingWindow, SavesMarkdownAndShowsAFailedWrite) {
    // mkdtemp replaces the trailing X characters in place, so the buffer must be writable, and it
    // creates a fresh folder for this run.
    char tmpl[] = "/tmp/talvex-meeting-md.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    // The title contains a colon and a slash so that the suggested file name can show both
    // replaced by hyphens.
    MeetingNote n = note("A", "Sync 10:30 a/b", "Short.", "Hello there.");
    showPastNotes({n});

    QString suggested;
    const auto target = dir / "notes.md";
    // whenModal is armed before the click because the file dialog blocks inside click(); the
    // handler records the suggested name and then picks the target.
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        chooseFile(dialog, target);
    });
    button("Save as Markdown\u2026")->click();
    // Waits up to 10000 ms for the file to appear, because the save completes only after the
    // dialog returns.
    ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(target); }, 10000));
    EXPECT_EQ(suggested, "Sync 10-30 a-b.md");
    // The export is a level-one heading with the raw title, the summary, a "Full Transcript" line
    // and the transcript, with no trailing newline.
    EXPECT_EQ(readFile(target), "# Sync 10:30 a/b\n\nShort.\n\nFull Transcript\nHello there.");

    // A folder that does not exist: the user is told, nothing is written.
    const auto missing = dir / "gone" / "notes.md";
    QString alertText, alertInfo;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The alert handler is armed inside the dialog handler, before chooseFile, because the
        // alert opens only after the dialog has been dismissed.
        whenModal([&](QWidget* alertWidget) {
            auto* alert = qobject_cast<QMessageBox*>(alertWidget);
            ASSERT_NE(alert, nullptr);
            alertText = alert->text();
            alertInfo = alert->informativeText();
            alert->accept();
        });
        chooseFile(dialog, missing);
    });
    button("Save as Markdown\u2026")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !alertText.isEmpty(); }, 10000));
    EXPECT_EQ(alertText, "The meeting note could not be saved.");
    EXPECT_TRUE(alertInfo.contains("gone")) << alertInfo.toStdString();
    EXPECT_TRUE(alertInfo.contains("Choose another folder"));
    // The failed write leaves no file behind, and the temporary folder is removed afterwards.
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::remove_all(dir);
}

TEST_F(MeetingWindow, DeleteAsksFirstAndOnlyDeletesOnConfirmation) {
    showPastNotes({note("A", "Keep me", "x"), note("B", "Other", "y")});
    std::vector<std::string> deleted;
    controller_->setDeleteNoteHandler([&](const std::string& id) { deleted.push_back(id); });

    // Return takes the default button, which keeps the note.
    for (const char* answer : {"Return", "Cancel", "Delete"}) {
        QString message, info;
        whenModal([&, answer](QWidget* modal) {
            auto* alert = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(alert, nullptr);
            message = alert->text();
            info = alert->informativeText();
            ASSERT_NE(alert->defaultButton(), nullptr);
            EXPECT_EQ(alert->defaultButton()->text(), "Cancel");
            if (std::string(answer) == "Return") {
                // Return is sent to the focused widget, or to the box itself when nothing has
                // focus, the way a key press would reach it.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(alert->focusWidget() ? alert->focusWidget() : alert, &press);
                return;
            }
            for (QAbstractButton* b : alert->buttons())
                if (b->text() == answer) b->click();
        });
        button("Delete")->click();
        // The wait ends only when the message was captured and no modal is left, so the next pass
        // opens a new box.
        ASSERT_TRUE(processEventsUntil([&] { return !message.isEmpty() && !QApplication::activeModalWidget(); }));
        EXPECT_EQ(message, "Delete this meeting note?");
        // The informative text is the title of the note to be deleted.
        EXPECT_EQ(info, "Keep me");
    }
    // Exactly one deletion is reported, for the note selected at the time.
    EXPECT_EQ(deleted, (std::vector<std::string>{"A"}));

    // The service's reload without the note: the remaining one is shown; an empty list clears the pane.
    controller_->reload({note("B", "Other", "y")});
    EXPECT_EQ(controller_->notesView().selectedNote()->id, "B");
    EXPECT_EQ(text("Summary")->toPlainText(), "y");
    controller_->reload({});
    EXPECT_FALSE(controller_->notesView().selectedNote().has_value());
    EXPECT_TRUE(text("Summary")->toPlainText().isEmpty());
    EXPECT_TRUE(emptyLabel()->isVisible());
}

}  // namespace
}  // namespace talvex
