// Meeting notes through the service on the headless desktop, in process: the
// tray's "Meeting Notes…" over a seeded meetings.json, a summary regenerated
// by the loopback model (and a failed one), a question answered, and a note
// deleted after its confirmation. Controls are found by accessible name.
#include "app/VantorService.h"
#include "config/Catalogues.h"
#include "meetings/MeetingSession.h"
#include "ui/MeetingWindowController.h"
#include "ui/MenuBarController.h"

#include "EventLoop.h"
#include "FileDialogs.h"
#include "gemini_mock/GeminiMock.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>

using namespace talvex;
using namespace talvex::testing;

namespace {

// Searches every descendant of root, not only direct children, and returns the first widget of
// type W whose accessible name matches exactly, or nullptr. Callers mostly use the result without
// checking it, so each name must match the window's controls character for character.
template <typename W>
W* named(QWidget* root, const QString& accessibleName) {
    for (W* w : root->findChildren<W*>())
        if (w->accessibleName() == accessibleName) return w;
    return nullptr;
}

// Builds a completed note that started hoursAgo hours before now and ended five minutes later, so
// durationSeconds (300) agrees with endedAt minus startedAt. For example, hoursAgo 26 gives a
// start 26 hours back. The summary "Old summary of <title>" lets later checks tell whether a
// summary was kept or replaced.
MeetingNote storedNote(std::string id, std::string title, int hoursAgo, std::string transcript) {
    MeetingNote n;
    n.id = std::move(id);
    n.title = std::move(title);
    // The subtraction is cast back to system_clock's own duration type before it is stored.
    n.startedAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::system_clock::now() - std::chrono::hours(hoursAgo));
    n.endedAt = n.startedAt + std::chrono::minutes(5);
    n.durationSeconds = 300;
    n.transcript = std::move(transcript);
    n.summary = "Old summary of " + n.title;
    n.templateID = "default";
    n.status = MeetingNoteStatus::completed;
    n.tags = {"team"};
    return n;
}

// Collects each row's visible text in display order, so comparing with a vector checks both which
// rows are shown and how they are sorted.
std::vector<std::string> rowTitles(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Each test gets a fresh temporary folder seeded with three notes, a mock Gemini server that the
// environment points the service to, and a service built over config.json in that folder. Stdout
// is captured from SetUp until TearDown, so tests can wait for HUD and log lines.
class ServiceMeetingNotes : public ::testing::Test {
protected:
    // Set once for the whole suite, before any service exists; the tests then look for lines
    // starting with "[HUD]" in the captured output.
    static void SetUpTestSuite() { ::setenv("TALVEX_TRACE_HUD", "1", 1); }

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/talvex-meetings.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // The mock is created first because its baseURL goes into TALVEX_GEMINI_BASE_URL. The
        // variables and meetings.json are all written before the service is created.
        mock_ = std::make_unique<GeminiMock>();
        ::setenv("GEMINI_API_KEY", "meeting-key", 1);
        ::setenv("TALVEX_GEMINI_BASE_URL", mock_->baseURL().c_str(), 1);
        // Newest first, as the store keeps them.
        std::ofstream(dir_ / "meetings.json")
            << MeetingNoteStore::encode({storedNote("AAAAAAAA-0000-0000-0000-000000000003", "Planning", 1,
                                                    "We plan the launch for May."),
                                         storedNote("AAAAAAAA-0000-0000-0000-000000000002", "Budget review", 26,
                                                    "Carol owns the budget."),
                                         storedNote("AAAAAAAA-0000-0000-0000-000000000001", "Kickoff", 50, "")});
        // Only config.json is named here, yet storedNotes reads meetings.json from the same
        // folder, so the tests rely on the notes being stored beside the config file.
        service_ = VantorService::create(ConfigStore(dir_ / "config.json"));
        service_->mutableConfig().soundMode = SoundMode::none;
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Takes whatever was printed since the last read and shows the whole accumulated log on
        // stderr, but only when the test failed.
        printed_ += ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::cerr << printed_ << std::flush;
        // Windows are closed first, then the service is released before the mock server it sends
        // requests to, and the folder is removed last.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        service_.reset();
        mock_.reset();
        ::unsetenv("GEMINI_API_KEY");
        ::unsetenv("TALVEX_GEMINI_BASE_URL");
        std::filesystem::remove_all(dir_);
    }
    std::string output() {
        // GetCapturedStdout ends the capture, so it is restarted at once. printed_ keeps
        // everything since SetUp, which lets searches see the full history and keeps saved offsets
        // such as 'before' valid.
        printed_ += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed_;
    }
    // Runs the event loop, re-reading stdout on each check, until the text appears; returns false
    // after timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs = 15000) {
        return processEventsUntil([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }
    // Decodes the file as it is on disk right now, so checks see what the service saved rather
    // than what the window displays.
    std::vector<MeetingNote> storedNotes() {
        std::ifstream in(dir_ / "meetings.json");
        return MeetingNoteStore::decode({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    // Opens the window the way the tray's item does.
    QWidget* openFromTray() {
        // The menu must be built before its actions can be searched. The item's text ends in the
        // single ellipsis character U+2026, not three dots.
        service_->setupStatusBarMenu();
        QAction* item = nullptr;
        for (QAction* a : service_->menuBar()->statusBarMenu()->findChildren<QAction*>())
            if (a->text() == "Meeting Notes\u2026") item = a;
        // Tests assert the result is non-null, so a missing item fails there.
        if (!item) return nullptr;
        item->trigger();
        // The result of this wait is ignored; the callers' own assertions catch a window that
        // never appeared.
        processEventsUntil([&] {
            auto* w = service_->meetingWindowController().window();
            return w && w->isVisible();
        });
        QWidget* window = service_->meetingWindowController().window();
        // Every test then starts on the past-notes view with the first row selected.
        service_->meetingWindowController().switchToPastNotes();
        return window;
    }
    QListWidget* list(QWidget* w) { return named<QListWidget>(w, "Meetings"); }
    QPushButton* button(QWidget* w, const char* name) { return named<QPushButton>(w, name); }
    QPlainTextEdit* text(QWidget* w, const char* name) { return named<QPlainTextEdit>(w, name); }

    std::filesystem::path dir_;
    std::unique_ptr<GeminiMock> mock_;
    std::shared_ptr<VantorService> service_;
    std::string printed_;
};

// Seeded notes are 1, 26 and 50 hours old, so newest first gives Planning, Budget review, Kickoff.
TEST_F(ServiceMeetingNotes, TrayOpensTheWindowWithTheStoredNotesNewestFirst) {
    QWidget* window = openFromTray();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Meeting Notes");
    EXPECT_EQ(rowTitles(list(window)), (std::vector<std::string>{"Planning", "Budget review", "Kickoff"}));
    // With the first row selected, the detail panes show Planning's seeded summary and transcript.
    EXPECT_EQ(text(window, "Summary")->toPlainText(), "Old summary of Planning");
    EXPECT_EQ(text(window, "Transcript")->toPlainText(), "We plan the launch for May.");
    // Sort index 1 reverses the order to oldest first.
    named<QComboBox>(window, "Sort")->setCurrentIndex(1);
    EXPECT_EQ(rowTitles(list(window)), (std::vector<std::string>{"Kickoff", "Budget review", "Planning"}));
    // The lower-case query still matches, and only the Budget review note mentions "budget" in its
    // title or transcript.
    named<QLineEdit>(window, "Search notes")->setText("budget");
    EXPECT_EQ(rowTitles(list(window)), (std::vector<std::string>{"Budget review"}));

    // Runs only when a screenshot folder is given. Filters are reset first, then the live tab is
    // filled directly through the controller with fixed values instead of a real recording.
    if (const char* shots = std::getenv("TALVEX_SCREENSHOT_DIR")) {
        named<QLineEdit>(window, "Search notes")->clear();
        named<QComboBox>(window, "Sort")->setCurrentIndex(0);
        processEventsFor(200);
        window->grab().save(QString::fromStdString(std::string(shots) + "/meeting-past-notes.png"));
        auto& controller = service_->meetingWindowController();
        controller.switchToLive();
        controller.setRecordingActive(true, "Zoom");
        controller.updateElapsed(754);
        controller.updateLiveTranscript("We plan the launch for May.\n\nCarol owns the budget.");
        controller.updateLivePreview("and the next review is on Friday");
        processEventsFor(200);
        window->grab().save(QString::fromStdString(std::string(shots) + "/meeting-live.png"));
    }
}

TEST_F(ServiceMeetingNotes, RegeneratesTheSummaryWithTheChosenTemplate) {
    QWidget* window = openFromTray();
    ASSERT_NE(window, nullptr);
    const auto& templates = MeetingTemplate::builtIn();
    // Index 1 of the Template box is chosen below and compared with templates[1].id, so at least
    // two built-in templates are needed.
    ASSERT_GE(templates.size(), 2U);
    // The reply is queued before the click so that it answers the first request the regeneration
    // sends.
    mock_->enqueue(MockReply::withText(
        R"({"title":"Launch plan","summary":"The launch moves to May.","keyPoints":["May launch"],)"
        R"("actionItems":["Book the venue"],"decisions":["Launch in May"],"followUps":[]})",
        "STOP"));
    named<QComboBox>(window, "Template")->setCurrentIndex(1);
    button(window, "Regenerate Summary")->click();
    ASSERT_TRUE(waitForOutput("[HUD] Summary regenerated")) << output();

    const std::vector<MeetingNote> notes = storedNotes();
    ASSERT_EQ(notes.size(), 3U);
    EXPECT_EQ(notes[0].title, "Launch plan");
    EXPECT_EQ(notes[0].summary, "The launch moves to May.");
    // The reply's "decisions" list ends up in keyDecisions.
    EXPECT_EQ(notes[0].keyDecisions, std::vector<std::string>{"Launch in May"});
    EXPECT_EQ(notes[0].templateID, templates[1].id);
    EXPECT_EQ(notes[0].status, MeetingNoteStatus::completed);
    EXPECT_EQ(notes[0].transcript, "We plan the launch for May.");
    // The chosen template's instructions and the note's transcript went to the model.
    ASSERT_GE(mock_->requestCount(), 1U);
    const std::string sent = mock_->requests().front().body;
    EXPECT_NE(sent.find("We plan the launch for May."), std::string::npos);
    // dump() gives the prompt as a quoted, JSON-escaped string; substr(1, 40) skips the opening
    // quote and takes the first 40 characters, which is how the prompt appears inside the escaped
    // request body.
    EXPECT_NE(sent.find(nlohmann::json(templates[1].systemPrompt).dump().substr(1, 40)), std::string::npos);
    // The row shows the new title at once; the detail once the note is selected again.
    EXPECT_EQ(rowTitles(list(window)).front(), "Launch plan");
    // Moving to row 1 and back forces the detail pane to reload the saved note.
    list(window)->setCurrentRow(1);
    list(window)->setCurrentRow(0);
    // Sections follow the summary under headings with bullets. followUps was empty, so the text
    // ends at Decisions.
    EXPECT_EQ(text(window, "Summary")->toPlainText(),
              "The launch moves to May.\n\nKey Points\n\u2022 May launch\n\nAction Items\n\u2022 Book the venue\n\n"
              "Decisions\n\u2022 Launch in May");

    // An unknown template id: the default template's instructions, the id kept as asked.
    mock_->enqueue(MockReply::withText(R"({"title":"","summary":"Again.","keyPoints":[],"actionItems":[],)"
                                       R"("decisions":[],"followUps":[]})"));
    service_->regenerateMeetingSummary(notes[0].id, "retired-template");
    // Polls the file rather than the HUD, because this call bypasses the window.
    ASSERT_TRUE(processEventsUntil([&] { return storedNotes()[0].summary == "Again."; }, 15000)) << output();
    EXPECT_EQ(storedNotes()[0].templateID, "retired-template");
    EXPECT_EQ(storedNotes()[0].title, "Launch plan");  // an empty title keeps the old one
    // back() is the newest request, the one made by this second regeneration.
    const std::string second = mock_->requests().back().body;
    EXPECT_NE(second.find(nlohmann::json(MeetingTemplate::lookup("default").systemPrompt).dump().substr(1, 40)),
              std::string::npos);
}

// A chunk the meeting could not transcribe waits in the meeting's folder;
// regenerating tries it again and the summary sees its words.
TEST_F(ServiceMeetingNotes, RegeneratingRetriesTheChunksTheMeetingCouldNotTranscribe) {
    const std::string id = "AAAAAAAA-0000-0000-0000-000000000009";
    // The mark stands in the transcript where the untranscribed chunk's words belong; the same
    // string is recorded in the kept-chunks list so the two can be matched.
    const std::string mark = MeetingSession::gapMark(3, 3, "the model timed out");
    std::ofstream(dir_ / "meetings.json")
        << MeetingNoteStore::encode({storedNote(id, "Budget", 1, "We plan the launch for May.\n\n" + mark)});
    const auto folder = dir_ / "meetings" / id;
    std::filesystem::create_directories(folder);
    const auto chunk = folder / "chunk-2.wav";
    // sox writes a 3-second 440 Hz sine as 16 kHz mono 16-bit WAV. Its sound does not matter
    // because the mock supplies the words, but sox must be installed.
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + chunk.string() + "' synth 3 sine 440").c_str()), 0);
    std::ofstream(folder / MeetingSession::kKeptChunksFile)
        << nlohmann::json::array({{{"file", "chunk-2.wav"}, {"mark", mark}}}).dump();

    // Replies are queued in order: the first answers the chunk's transcription, the second the
    // summary request.
    mock_->enqueue(MockReply::withTranscript("The budget is approved."));
    mock_->enqueue(MockReply::withText(R"({"title":"Budget","summary":"Approved.","keyPoints":[],"actionItems":[],)"
                                       R"("decisions":[],"followUps":[]})"));
    service_->regenerateMeetingSummary(id, "default");
    ASSERT_TRUE(processEventsUntil([&] { return storedNotes()[0].summary == "Approved."; }, 20000)) << output();
    // The mark is replaced by the new words, joined with a blank line.
    EXPECT_EQ(storedNotes()[0].transcript, "We plan the launch for May.\n\nThe budget is approved.");
    EXPECT_NE(mock_->requests().back().body.find("The budget is approved."), std::string::npos);
    // Once transcribed, both the chunk and the list that kept it are deleted.
    EXPECT_FALSE(std::filesystem::exists(chunk));
    EXPECT_FALSE(std::filesystem::exists(folder / MeetingSession::kKeptChunksFile));
}

TEST_F(ServiceMeetingNotes, AFailedRegenerationKeepsTheSummaryAndSaysSo) {
    QWidget* window = openFromTray();
    ASSERT_NE(window, nullptr);
    // Every request not answered by a queued reply gets a 500. The 60-second wait leaves room for
    // however long the service takes to give up.
    mock_->setFallback(MockReply::withError(500, "backend down"));
    button(window, "Regenerate Summary")->click();
    ASSERT_TRUE(waitForOutput("[HUD] Summary failed: ", 60000)) << output();
    EXPECT_EQ(output().find("[HUD] Summary regenerated"), std::string::npos);
    const std::vector<MeetingNote> notes = storedNotes();
    EXPECT_EQ(notes[0].status, MeetingNoteStatus::summaryFailed);
    EXPECT_EQ(notes[0].title, "Planning");
    EXPECT_EQ(notes[0].summary, "Old summary of Planning");
    // The failure is also written into the row's accessible description.
    EXPECT_NE(list(window)->item(0)->data(Qt::AccessibleDescriptionRole).toString().indexOf("summary failed"), -1);

    // A note without a transcript is left alone: no request, no message.
    const std::size_t before = mock_->requestCount();
    // Kickoff was seeded with an empty transcript.
    service_->regenerateMeetingSummary("AAAAAAAA-0000-0000-0000-000000000001", "default");
    processEventsFor(300);
    EXPECT_EQ(mock_->requestCount(), before);
    // Index 2 is Kickoff, the oldest note.
    EXPECT_EQ(storedNotes()[2].status, MeetingNoteStatus::completed);
}

// A reply without a summary is not a new summary: the HUD and the note say
// so, the printed line says why, and a summary the note had stays.
TEST_F(ServiceMeetingNotes, AnAnswerWithoutASummaryIsReportedNotSaved) {
    const std::string told = "Summary unavailable: the model returned no summary";
    const std::string id = "AAAAAAAA-0000-0000-0000-000000000004";
    // The bare note is one hour old and Planning two, so the bare note is row 0 and notes[0], and
    // Planning is notes[1].
    MeetingNote bare = storedNote(id, "Standup", 1, "Everyone is on track.");
    bare.summary.clear();
    std::ofstream(dir_ / "meetings.json")
        << MeetingNoteStore::encode({bare, storedNote("AAAAAAAA-0000-0000-0000-000000000003", "Planning", 2,
                                                      "We plan the launch for May.")});
    QWidget* window = openFromTray();
    ASSERT_NE(window, nullptr);

    mock_->enqueue(MockReply::withText(R"({"title":"","summary":"","keyPoints":[],"actionItems":[],)"
                                       R"("decisions":[],"followUps":[]})"));
    service_->regenerateMeetingSummary(id, "default");
    ASSERT_TRUE(waitForOutput("[HUD] " + told)) << output();
    EXPECT_NE(output().find("[Meeting] The model returned no summary: the reply's summary and lists were empty."),
              std::string::npos);
    EXPECT_EQ(output().find("[HUD] Summary regenerated"), std::string::npos);
    std::vector<MeetingNote> notes = storedNotes();
    EXPECT_EQ(notes[0].status, MeetingNoteStatus::summaryFailed);
    // With no earlier summary to keep, the failure text itself is stored as the summary and shown
    // in the detail pane.
    EXPECT_EQ(notes[0].summary, told);
    list(window)->setCurrentRow(1);
    list(window)->setCurrentRow(0);
    EXPECT_EQ(text(window, "Summary")->toPlainText().toStdString(), told);

    // JSON the summary cannot be read from: the old summary stays.
    const std::size_t before = output().size();
    // Valid JSON whose summary is a number, not text.
    mock_->enqueue(MockReply::withText(R"({"summary": 5})"));
    service_->regenerateMeetingSummary("AAAAAAAA-0000-0000-0000-000000000003", "default");
    ASSERT_TRUE(processEventsUntil([&] { return output().find("[HUD] " + told, before) != std::string::npos; }, 15000))
        << output();
    EXPECT_NE(output().find("the reply was JSON without a readable summary", before), std::string::npos);
    notes = storedNotes();
    EXPECT_EQ(notes[1].status, MeetingNoteStatus::summaryFailed);
    // Unlike the bare note, Planning had a summary, and that summary stays.
    EXPECT_EQ(notes[1].summary, "Old summary of Planning");
}

TEST_F(ServiceMeetingNotes, AnswersAQuestionAboutTheSelectedMeeting) {
    QWidget* window = openFromTray();
    ASSERT_NE(window, nullptr);
    // Row 1 is Budget review, whose transcript says who owns the budget.
    list(window)->setCurrentRow(1);
    button(window, "Chat")->click();
    mock_->enqueue(MockReply::withText("Carol owns it."));
    auto* input = named<QLineEdit>(window, "Question");
    input->setText("Who owns the budget?");
    button(window, "Send")->click();
    auto* chat = text(window, "Chat");
    ASSERT_TRUE(processEventsUntil([&] { return chat->toPlainText().contains("AI: Carol owns it."); }, 15000))
        << chat->toPlainText().toStdString();
    // The question field is enabled again once the answer arrives.
    EXPECT_TRUE(input->isEnabled());
    const std::string sent = mock_->requests().front().body;
    EXPECT_NE(sent.find("Carol owns the budget."), std::string::npos);
    EXPECT_NE(sent.find("Who owns the budget?"), std::string::npos);

    // A model failure arrives as an answer that says so.
    mock_->setFallback(MockReply::withError(400, "bad request"));
    input->setText("And the deadline?");
    button(window, "Send")->click();
    ASSERT_TRUE(processEventsUntil([&] { return chat->toPlainText().contains("AI: Error answering question: "); },
                                   60000))
        << chat->toPlainText().toStdString();
}

TEST_F(ServiceMeetingNotes, DeletesANoteAfterConfirmation) {
    QWidget* window = openFromTray();
    ASSERT_NE(window, nullptr);
    list(window)->setCurrentRow(1);
    // The handler is registered before the click because the confirmation box runs modally. It
    // checks the box's text and presses the button labelled Delete.
    whenModal([](QWidget* modal) {
        auto* alert = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "Delete this meeting note?");
        EXPECT_EQ(alert->informativeText(), "Budget review");
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == "Delete") b->click();
    });
    button(window, "Delete")->click();
    // Waits until the list drops to two rows, then checks both the rows and the saved file.
    ASSERT_TRUE(processEventsUntil([&] { return list(window)->count() == 2; }, 5000));
    EXPECT_EQ(rowTitles(list(window)), (std::vector<std::string>{"Planning", "Kickoff"}));
    const std::vector<MeetingNote> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2U);
    EXPECT_EQ(notes[0].title, "Planning");
    EXPECT_EQ(notes[1].title, "Kickoff");
}

}  // namespace
