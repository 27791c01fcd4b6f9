// The service's menu commands on the headless desktop, in process: paste the
// last dictation again, the history window over a stored history, a file
// transcribed from the menu through its dialogs, and the diagnostics export.
#include "app/VantorService.h"
#include "backends/whisper/OnDeviceWhisperClient.h"
#include "input/WakeWordListener.h"
#include "config/KeychainStore.h"
#include "platform/Clipboard.h"
#include "core/AppVersion.h"
#include "ui/DictationHistoryWindow.h"
#include "ui/MenuBarController.h"
#include "updates/TalvexUpdater.h"

#include "LoopbackHttpServer.h"

#include "EventLoop.h"
#include "FileDialogs.h"
#include "TinyWhisperModel.h"

#include "../audio/MicFeeder.h"
#include "../../unit/audio/SpeechTestData.h"
#include "../insertion/TestAppDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <fstream>
#include <iostream>

using namespace talvex;
using namespace talvex::testing;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which the
// xdg-open log checks rely on before the script has first written.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A top-level widget of type W that is visible, once one appears.
template <typename W>
W* waitForWindow(const std::function<bool(W*)>& match = {}, int timeoutMs = 10000) {
    // Stays null if nothing matches before the timeout. On each poll the first visible top-level
    // widget of type W that passes match wins, and an empty match accepts any.
    W* found = nullptr;
    processEventsUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* candidate = qobject_cast<W*>(w);
                if (candidate && candidate->isVisible() && (!match || match(candidate))) {
                    found = candidate;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// Searches every descendant of root, not only direct children. The text must match exactly,
// including any ellipsis character, and hidden buttons are skipped. Returns null if none matches.
QPushButton* button(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

class ServiceMenu : public ::testing::Test {
protected:
    // Set once for the whole suite, before any test. Every check below looks for lines that start
    // with "[HUD]" in captured stdout.
    static void SetUpTestSuite() { ::setenv("TALVEX_TRACE_HUD", "1", 1); }

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal. Each test gets a fresh directory.
        char tmpl[] = "/tmp/talvex-menu.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::unsetenv("GEMINI_API_KEY");
        // Reveals and browsers go to a stand-in that records its arguments.
        std::filesystem::create_directories(dir_ / "bin");
        xdgLog_ = dir_ / "xdg-open.log";
        {
            std::ofstream script(dir_ / "bin" / "xdg-open");
            // Each call appends its whole argument list as one line. Several opens therefore pile
            // up in the log, and a test can search it for a path or an address.
            script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << xdgLog_.string() << "'\n";
        }
        // owner_all sets read, write and execute for the owner. Without the execute bit the shell
        // would not run the script found on PATH.
        std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
        // Saved so TearDown can restore it. getenv returns null when PATH is unset, hence the
        // empty fallback.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
        // The config file lives inside the temp directory. Anything the service writes there, such
        // as config.json and the history the tests inspect, goes away with the directory.
        service_ = VantorService::create(ConfigStore(dir_ / "config.json"));
        // Turns off sounds so recordings in these tests play no audio cues.
        service_->mutableConfig().soundMode = SoundMode::none;
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Collects the last stretch of output before capture stops for good.
        printed_ += ::testing::internal::GetCapturedStdout();
        // Failure messages went to the captured output too.
        if (HasFailure()) std::cerr << printed_ << std::flush;
        // Message boxes, dialogs and history windows a test left open are closed here. The next
        // test in the same application then does not find them with waitForWindow or
        // topLevelWidgets.
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        // The service is released before the directory is deleted, so it no longer refers to files
        // inside it when they go.
        service_.reset();
        ::setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    // Returns everything printed since SetUp, not just the new text. A search can therefore match
    // a line from earlier in the same test, so search texts need to be unique within a test.
    std::string output() {
        printed_ += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed_;
    }
    // Polls the whole log from inside processEventsUntil, so timers and background results keep
    // being delivered while it waits. Returns false if the text has not appeared by the timeout.
    bool waitForOutput(const std::string& text, int timeoutMs = 20000) {
        return processEventsUntil([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }

    // Fresh temporary directory for this test; removed in TearDown.
    std::filesystem::path dir_;
    // File the PATH-first xdg-open script appends its arguments to. It does not exist until the
    // script first runs, and readFile then yields an empty string.
    std::filesystem::path xdgLog_;
    std::string oldPath_;
    std::shared_ptr<VantorService> service_;
    // All stdout captured so far in this test. It is printed to stderr only when the test failed.
    std::string printed_;
};

TEST_F(ServiceMenu, PasteLastDictationBeforeAndAfterADictation) {
    // Nothing has been dictated yet in this service, so the first call can only report that there
    // is nothing to paste.
    service_->pasteLastDictation();
    EXPECT_TRUE(waitForOutput("[HUD] No recent dictation to paste", 3000)) << output();

    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("editor"));
    service_->setupStatusBarMenu();
    service_->startVoiceTriggeredRecording();
    ASSERT_TRUE(service_->isRecording()) << output();
    mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
    // 16000 × 6 = 96000 zero samples, six seconds of silence at the 16 kHz rate this raw speech
    // file is converted with below. The speech is followed by silence before the test waits for
    // the insertion.
    mic.enqueue(std::vector<std::int16_t>(16000 * 6, 0));
    ASSERT_TRUE(waitForOutput("Inserted: ")) << output();
    const QString once = "Go forward ten meters.";
    // Exact equality: the first dictation must appear once, with nothing else in the editor.
    ASSERT_TRUE(processEventsUntil([&] { return app.text("editor") == once; }, 5000)) << app.text("editor").toStdString();

    // Pasting again adds the same text at the caret, so the editor must end up holding it twice in
    // a row.
    service_->pasteLastDictation();
    EXPECT_TRUE(waitForOutput("[HUD] Pasted last dictation \u21A9", 3000)) << output();
    EXPECT_TRUE(processEventsUntil([&] { return app.text("editor") == once + once; }, 5000))
        << app.text("editor").toStdString();
}

TEST_F(ServiceMenu, TheWakeWordToggleStartsAndStopsTheListener) {
    service_->setupStatusBarMenu();
    service_->toggleWakeWordFromMenu();
    EXPECT_TRUE(waitForOutput("[HUD] Wake Word On \u2014 say 'record'", 3000)) << output();
    EXPECT_TRUE(service_->config().wakeWordEnabled);
    EXPECT_TRUE(service_->isWakeWordListening());
    EXPECT_EQ(service_->wakeWordStatusText(), "Listening for \u201Crecord\u201D.");
    {
        std::ifstream in(dir_ / "config.json");
        // The toggle writes the flag to config.json at once, not only into the in-memory config.
        EXPECT_EQ(nlohmann::json::parse(in)["wakeWordEnabled"], true);
    }
    // A dictation recording takes the microphone; the listener follows it.
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    service_->startRecording();
    ASSERT_TRUE(service_->isRecording()) << output();
    EXPECT_FALSE(service_->isWakeWordListening());
    service_->cancelRecording();
    // Cancelling the recording gives the microphone back, and the listener is expected to resume
    // without another toggle.
    EXPECT_TRUE(service_->isWakeWordListening());

    // A listener found stopped is started again by the 20-second watchdog.
    service_->startWakeWordWatchdog();
    WakeWordListener::shared().stop();
    EXPECT_FALSE(service_->isWakeWordListening());
    // The 30-second wait is longer than the 20-second watchdog period, so at least one watchdog
    // round falls inside it.
    EXPECT_TRUE(waitForOutput("[Watchdog] WakeWordListener not running \u2014 restarting...", 30000)) << output();
    EXPECT_TRUE(service_->isWakeWordListening());

    service_->toggleWakeWordFromMenu();
    EXPECT_TRUE(waitForOutput("[HUD] Wake Word Off", 3000)) << output();
    EXPECT_FALSE(service_->config().wakeWordEnabled);
    EXPECT_FALSE(service_->isWakeWordListening());
    // With wake word off, the status text is empty rather than a "not listening" message.
    EXPECT_EQ(service_->wakeWordStatusText(), "");
}

TEST_F(ServiceMenu, SwitchingToWhisperCppLoadsTheModelInTheBackground) {
    // A small test model is set before switching, so the background load has a real file to open.
    service_->mutableConfig().offlineWhisperModelPath = talvex::testing::tinyWhisperModel().string();
    service_->switchBackendFromMenu(TranscriptionBackend::onDeviceWhisper);
    EXPECT_TRUE(waitForOutput("[HUD] Backend: ", 3000)) << output();
    EXPECT_TRUE(waitForOutput("[HUD] whisper.cpp: Model loaded", 60000)) << output();
    EXPECT_TRUE(OnDeviceWhisperClient::shared().isLoaded());
    // The "Backend:" line comes before "Model loaded". The switch is reported first, and the model
    // finishes loading afterwards.
    EXPECT_LT(output().find("[HUD] Backend: "), output().find("[HUD] whisper.cpp: Model loaded"));
}

TEST_F(ServiceMenu, HistoryWindowShowsTheStoredHistorySearchesCopiesAndClears) {
    // Appended in the order first, second, third. The window lists newest first, so index 0 must
    // be the third note and index 2 the first.
    service_->historyStore().append("first note about apples", "xterm", "models/gemini-2.5-flash", 300, 900);
    service_->historyStore().append("second note about pears", "Firefox", std::nullopt, std::nullopt, 1200);
    service_->historyStore().append("third note about apples", "Chromium", "whisper-1", 500, 1500);
    service_->setupStatusBarMenu();
    service_->setupHistoryWindow();
    service_->showHistoryFromMenu();
    DictationHistoryWindow* history = service_->historyWindow();
    ASSERT_NE(history, nullptr);
    // The window may be built or shown later through the event loop, so the test waits for it to
    // become visible instead of checking at once.
    ASSERT_TRUE(processEventsUntil([&] { return history->window() && history->window()->isVisible(); }, 5000));
    QWidget* window = history->window();

    ASSERT_EQ(history->visibleEntries().size(), 3u);
    EXPECT_EQ(history->visibleEntries()[0].text, "third note about apples") << "newest first";
    EXPECT_EQ(history->visibleEntries()[2].text, "first note about apples");

    QLineEdit* search = nullptr;
    for (auto* e : window->findChildren<QLineEdit*>())
        if (e->placeholderText() == "Search history") search = e;
    ASSERT_NE(search, nullptr);
    // Upper-case query against lower-case entries: the filter ignores case. It keeps both apple
    // notes and drops the pears note.
    search->setText("APPLES");
    processEventsUntil([&] { return history->visibleEntries().size() == 2; }, 2000);
    ASSERT_EQ(history->visibleEntries().size(), 2u);
    EXPECT_EQ(history->visibleEntries()[0].text, "third note about apples");

    QPushButton* copy = nullptr;
    // The first visible Copy button belongs to the top card. The clipboard check below confirms it
    // is the newest entry, the third note.
    processEventsUntil([&] { return (copy = button(window, "Copy")) != nullptr; }, 3000);  // new cards show from the loop
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_TRUE(processEventsUntil([&] { return platform::clipboard::text() == "third note about apples"; }, 3000));
    EXPECT_TRUE(waitForOutput("[HUD] Copied from History", 3000));

    QPushButton* clear = button(window, "Clear");
    ASSERT_NE(clear, nullptr);
    // Clear asks first; its "Clear" button confirms.
    QString question;
    // Registered before the click because the confirmation is modal and blocks inside click(). The
    // handler reads the question and presses the box's own "Clear" button. A widget that is not a
    // QMessageBox is ignored.
    whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        question = box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Clear") b->click();
    });
    clear->click();
    // The count in the question is the number of stored entries, 3, not the 2 the search currently
    // shows.
    EXPECT_EQ(question, "Clear all 3 dictations?");
    EXPECT_TRUE(waitForOutput("[HUD] History Cleared", 3000)) << output();
    EXPECT_TRUE(service_->historyStore().load().empty());
    const auto historyFile = dir_ / "history.json";
    // Either the history file is gone or it no longer holds any note text. Both count as cleared.
    EXPECT_TRUE(!std::filesystem::exists(historyFile) || readFile(historyFile).find("note") == std::string::npos);
    EXPECT_TRUE(history->allEntries().empty());

    // Closing hides the window; the menu brings the same one back.
    window->close();
    processEventsUntil([&] { return !window->isVisible(); }, 2000);
    service_->showHistoryFromMenu();
    EXPECT_TRUE(processEventsUntil([&] { return window->isVisible(); }, 3000));
    // Same window pointer as before: closing only hid it, and the menu reuses that instance.
    EXPECT_EQ(history->window(), window);
}

TEST_F(ServiceMenu, TranscribeFileCopiesTheTranscriptAndSavesItWhenAsked) {
    service_->mutableConfig().transcriptionBackend = TranscriptionBackend::appleBuiltIn;
    const auto wav = dir_ / "lecture.wav";
    // sox turns the raw 16-bit signed mono 16 kHz speech into a WAV beside where the transcript is
    // expected. Exit code 0 is required before the menu flow starts.
    ASSERT_EQ(QProcess::execute("sox", {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                                        QString::fromStdString(speechTestFile("goforward.raw")),
                                        QString::fromStdString(wav.string())}),
              0);
    std::string suggested;
    // The open dialog; after the transcript the alert (not modal), then the save dialog.
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Transcribe Audio / Video File");
        EXPECT_TRUE(dialog->nameFilters().join(' ').contains("*.webm"));
        chooseFile(dialog, wav);
    });
    service_->transcribeFileFromMenu();
    auto* alert = waitForWindow<QMessageBox>([](QMessageBox* box) { return box->windowTitle() == "Transcript Ready"; },
                                             30000);
    ASSERT_NE(alert, nullptr) << output();
    EXPECT_EQ(alert->text(), "Transcript Ready");
    EXPECT_EQ(alert->informativeText(), "go forward ten meters");
    QPushButton* save = button(alert, "Save as .txt\u2026");
    ASSERT_NE(save, nullptr);
    // Registered only after the alert appeared, so this handler catches the save dialog opened by
    // the alert's button and not the earlier open dialog.
    whenModal([&](QWidget* saveWidget) {
        auto* saveDialog = qobject_cast<QFileDialog*>(saveWidget);
        ASSERT_NE(saveDialog, nullptr);
        EXPECT_EQ(saveDialog->windowTitle(), "Save Transcript");
        // The suggestion, beside the recording, is taken as it is.
        suggested = saveDialog->selectedFiles().value(0).toStdString();
        // Accepting without choosing a file keeps the suggested path. The check below expects it
        // next to the recording, with "_transcript.txt" added to its stem.
        static_cast<QDialog*>(saveDialog)->accept();
    });
    save->click();
    ASSERT_TRUE(waitForOutput("[HUD] \u2713 Saved to lecture_transcript.txt", 30000)) << output();
    const std::string out = output();
    const auto extracting = out.find("[HUD] Extracting audio\u2026");
    const auto transcribing = out.find("[HUD] Transcribing (offline)\u2026");
    // "4 words" counts go, forward, ten, meters. The bracket names the engine that answered for
    // the appleBuiltIn backend.
    const auto copied = out.find("[HUD] \u2713 Transcript copied \u2014 4 words [PocketSphinx]");
    ASSERT_NE(extracting, std::string::npos) << out;
    ASSERT_NE(transcribing, std::string::npos) << out;
    ASSERT_NE(copied, std::string::npos) << out;
    // The three stages must be reported in this order: extraction, then transcription, then the
    // copy.
    EXPECT_LT(extracting, transcribing);
    EXPECT_LT(transcribing, copied);
    EXPECT_EQ(std::filesystem::path(suggested), dir_ / "lecture_transcript.txt");
    // The recogniser's words after post-processing, unformatted (no model here).
    EXPECT_EQ(platform::clipboard::text(), "go forward ten meters");
    EXPECT_EQ(readFile(dir_ / "lecture_transcript.txt"), "go forward ten meters");
}

// "Transcript Ready" comes when the transcription is done, while the user
// types in another application: it appears without the focus, so a space
// typed there stays there and presses none of its buttons.
TEST_F(ServiceMenu, TranscriptReadyAppearsWithoutTakingTheFocus) {
    TestAppDriver app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("editor"));
    app.setText("editor", "");
    // A box that blocks, or a save dialog a stray key opened, is closed after
    // a while, so that the checks below report it instead of waiting for ever.
    QObject guard;
    // Parented to the local guard, so the timer is deleted when the test returns. It repeats every
    // 6 seconds and rejects every visible dialog, so a blocking box cannot hang the test.
    auto* closer = new QTimer(&guard);
    QObject::connect(closer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    });
    closer->start(6000);
    bool returned = false;
    // Queued with a zero delay so the prompt starts from the event loop. The returned flag then
    // shows whether the call came back while the box was still showing.
    QTimer::singleShot(0, &guard, [&] {
        service_->promptSaveFileTranscript("First line of the talk.\n\nSecond line.\nThird line.", dir_ / "talk.wav");
        returned = true;
    });
    QPointer<QMessageBox> alert =
        waitForWindow<QMessageBox>([](QMessageBox* box) { return box->windowTitle() == "Transcript Ready"; });
    ASSERT_FALSE(alert.isNull());
    EXPECT_TRUE(processEventsUntil([&] { return returned; }, 1000)) << "the box does not wait for an answer";
    EXPECT_FALSE(alert->isModal());
    // Expected preview: the blank line in the transcript is dropped, and only the first two text
    // lines are shown.
    EXPECT_EQ(alert->informativeText(), "First line of the talk.\nSecond line.");
    EXPECT_NE(button(alert, "Save as .txt\u2026"), nullptr);
    EXPECT_NE(button(alert, "Done"), nullptr);
    processEventsFor(500);
    // Half a second after the box appears, it still must not be the active window.
    EXPECT_NE(QApplication::activeWindow(), alert.data());

    // Types a space and then "a" into whatever has keyboard focus. If the alert held focus, the
    // space would press its default button instead of reaching the editor.
    ASSERT_EQ(QProcess::execute("xdotool", {"type", "--delay", "50", " a"}), 0);
    EXPECT_TRUE(processEventsUntil([&] { return app.text("editor") == " a"; }, 3000)) << app.text("editor").toStdString();
    processEventsFor(300);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(w) && w->isVisible()) << "a key pressed Save";
    // QPointer becomes null if the box was deleted. That would happen if a key had pressed one of
    // its buttons.
    ASSERT_FALSE(alert.isNull()) << "a key pressed one of the box's buttons";
    EXPECT_TRUE(alert->isVisible());
    button(alert, "Done")->click();
    // A zero-timeout waitForWindow only checks what is showing at that moment. The outer loop
    // repeats the check until no visible message box remains.
    EXPECT_TRUE(processEventsUntil([&] { return waitForWindow<QMessageBox>({}, 0) == nullptr; }, 3000));
}

TEST_F(ServiceMenu, TranscribeFileReportsAVideoWithoutSound) {
    service_->mutableConfig().transcriptionBackend = TranscriptionBackend::appleBuiltIn;
    const auto video = dir_ / "silent.mp4";
    // ffmpeg renders a one-second 64×64 black video from its lavfi colour source, and -an leaves
    // out any audio stream.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=1",
                                           "-an", QString::fromStdString(video.string())}),
              0);
    // Set first so the final check can prove a failed transcription leaves the clipboard as it
    // was.
    platform::clipboard::setText("untouched");
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        chooseFile(dialog, video);
    });
    service_->transcribeFileFromMenu();
    EXPECT_TRUE(waitForOutput("[HUD] \u274C The file has no audio track.", 15000)) << output();
    EXPECT_EQ(platform::clipboard::text(), "untouched");
}

TEST_F(ServiceMenu, ExportDiagnosticsWritesAZipWithoutTheKeyAndRevealsIt) {
    const std::string secret = "sk-diagnostics-must-not-leak-4711";
    const FlowConfig& config = service_->config();
    // The key is stored under the service and account the config names, so the export would have
    // somewhere to find it if it read the keyring.
    KeychainStore::save(secret, config.keychainService, config.keychainAccount);
    service_->historyStore().append("private words", "xterm", std::nullopt, std::nullopt, 100);
    const auto zip = dir_ / "out" / "diag.zip";
    std::filesystem::create_directories(zip.parent_path());

    service_->exportDiagnosticsFromMenu();
    auto* dialog = waitForWindow<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Export Diagnostics");
    // Only the file name is checked. The folder the dialog suggests is left open.
    EXPECT_EQ(std::filesystem::path(dialog->selectedFiles().value(0).toStdString()).filename(), "Talvex-Diagnostics.zip");
    chooseFile(dialog, zip);

    ASSERT_TRUE(waitForOutput("[HUD] Diagnostics Exported", 15000)) << output();
    ASSERT_TRUE(std::filesystem::exists(zip));
    QProcess unzip;
    unzip.start("unzip", {"-l", QString::fromStdString(zip.string())});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.exitCode(), 0);
    const std::string listing = unzip.readAllStandardOutput().toStdString();
    // Each entry is expected with a leading folder, hence the slash before each name.
    EXPECT_NE(listing.find("/config.json"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/history.json"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/info.txt"), std::string::npos) << listing;
    QProcess contents;
    // unzip -p prints every entry's contents one after another, so a single search covers the
    // whole archive.
    contents.start("unzip", {"-p", QString::fromStdString(zip.string())});
    ASSERT_TRUE(contents.waitForFinished(10000));
    const std::string all = contents.readAllStandardOutput().toStdString();
    EXPECT_EQ(all.find(secret), std::string::npos) << "the key stays in the keyring";
    EXPECT_EQ(all.find("private words"), std::string::npos) << "history text is redacted";
    KeychainStore::remove(config.keychainService, config.keychainAccount);

    // No file manager on this bus: the folder opens through xdg-open.
    EXPECT_TRUE(processEventsUntil([&] { return readFile(xdgLog_).find(zip.parent_path().string()) != std::string::npos; },
                                   5000))
        << readFile(xdgLog_);
}

TEST_F(ServiceMenu, DismissingTheExportDialogReportsAFailure) {
    service_->exportDiagnosticsFromMenu();
    auto* dialog = waitForWindow<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    // Rejecting the save dialog counts as a failed export, not a silent cancel.
    dialog->reject();
    EXPECT_TRUE(waitForOutput("[HUD] Export Failed", 5000)) << output();
}

// The message box a check answers with, once it shows this text.
QMessageBox* waitForAnswer(const std::string& text) {
    // Matches the box's main text exactly and waits up to 15 seconds.
    return waitForWindow<QMessageBox>([&](QMessageBox* box) { return box->text().toStdString() == text; }, 15000);
}

TEST_F(ServiceMenu, CheckForUpdatesAnswersFromTheReleaseFeed) {
    LoopbackHttpServer feed;
    const std::string current = AppVersion::shortVersion();
    feed.route("GET", "/newer",
               LoopbackHttpServer::Reply::json(R"({"tag_name": "v999.0.0", "html_url": "https://example.org/r/999"})"));
    feed.route("GET", "/same",
               LoopbackHttpServer::Reply::json(R"({"tag_name": "v)" + current + R"(", "html_url": "https://example.org/r"})"));
    FlowConfig& config = service_->mutableConfig();
    config.updatesReleasesPageURL = "https://example.org/releases";
    service_->setupUpdater();
    service_->setupStatusBarMenu();
    QMenu* menu = service_->menuBar()->statusBarMenu();
    // The second entry of the status menu is taken to be the update item. It stays hidden until a
    // newer release is found.
    QAction* updateItem = menu->actions().at(1);
    EXPECT_FALSE(updateItem->isVisible());

    config.updatesLatestReleaseAPIURL = feed.url("/same");
    service_->checkForUpdatesFromMenu();
    QMessageBox* box = waitForAnswer("Talvex is up to date (" + current + ").");
    ASSERT_NE(box, nullptr) << output();
    box->close();

    // A port nothing listens on, so the request fails and the error path is exercised.
    config.updatesLatestReleaseAPIURL = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/feed";
    service_->checkForUpdatesFromMenu();
    box = waitForWindow<QMessageBox>(
        [](QMessageBox* b) { return b->text().startsWith("Could not check for updates: "); }, 15000);
    ASSERT_NE(box, nullptr);
    // The message must go on past its prefix with the reason for the failure.
    EXPECT_GT(box->text().size(), QString("Could not check for updates: ").size()) << "a reason follows";
    box->close();

    config.updatesLatestReleaseAPIURL = feed.url("/newer");
    service_->checkForUpdatesFromMenu();
    box = waitForAnswer("Talvex 999.0.0 is available.");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(processEventsUntil([&] { return updateItem->isVisible(); }, 3000)) << "a newer release unhides the item";
    // The menu text carries the up-arrow emoji with its variation selector and an em dash, and
    // must match byte for byte.
    EXPECT_EQ(updateItem->text().toStdString(), "\u2B06\uFE0F  Update Available \u2014 Open Release Page");
    QPushButton* open = button(box, "Open Releases Page");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(button(box, "Later"), nullptr);
    // Opens the release's html_url through xdg-open, which the PATH script records.
    open->click();
    EXPECT_TRUE(processEventsUntil([&] { return readFile(xdgLog_).find("https://example.org/r/999") != std::string::npos; },
                                   5000))
        << readFile(xdgLog_);

    // The item opens the release's page too.
    std::filesystem::remove(xdgLog_);
    updateItem->trigger();
    EXPECT_TRUE(processEventsUntil([&] { return readFile(xdgLog_).find("https://example.org/r/999") != std::string::npos; },
                                   5000));
}

TEST_F(ServiceMenu, UpdatesDisabledOnlySaysSo) {
    LoopbackHttpServer feed;
    service_->mutableConfig().updatesEnabled = false;
    service_->mutableConfig().updatesLatestReleaseAPIURL = feed.url("/feed");
    service_->setupUpdater();
    service_->checkForUpdatesFromMenu();
    EXPECT_TRUE(waitForOutput("[HUD] Updates Disabled", 3000)) << output();
    // With updates off, no update checker is created.
    EXPECT_FALSE(service_->updater()->hasController()) << "no checker is started";
    processEventsFor(300);
    // After a short wait the loopback feed must still have received no request at all.
    EXPECT_TRUE(feed.requests().empty());
}

}  // namespace
