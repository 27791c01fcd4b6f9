// A meeting recorded in process on the headless desktop: the virtual
// microphone speaks Debian's test recordings, the local recogniser transcribes
// the chunk, and what the meeting window would show arrives through the
// service's live-display callbacks — the preview while speaking, the elapsed
// time, the transcript, the summarising state and the saved notes. A pause
// keeps what is said meanwhile out of the note and out of its duration.
#include "app/VantorService.h"
#include "platform/AudioFileWriter.h"
#include "ui/MenuBarModel.h"
#include "ui/MeetingWindowController.h"
#include "EventLoop.h"
#include "../audio/MicFeeder.h"
#include "../../unit/audio/SpeechTestData.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace talvex;
using namespace talvex::testing;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// What the window was told.
struct Shown {
    int shows = 0;
    std::vector<std::pair<bool, std::string>> active;
    std::vector<std::int64_t> elapsed;
    std::vector<std::string> previews;
    std::vector<std::string> transcripts;
    std::vector<bool> summarizing;
    std::vector<std::vector<MeetingNote>> saved;
    std::function<void()> stop, pause, resume;

    MeetingLiveDisplay display() {
        MeetingLiveDisplay d;
        d.show = [this](std::function<void()> s, std::function<void()> p, std::function<void()> r) {
            ++shows;
            stop = std::move(s);
            pause = std::move(p);
            resume = std::move(r);
        };
        d.setRecordingActive = [this](bool on, const std::string& app) { active.emplace_back(on, app); };
        d.updateElapsed = [this](std::int64_t s) { elapsed.push_back(s); };
        d.updateLivePreview = [this](const std::string& t) { previews.push_back(t); };
        d.updateTranscript = [this](const std::string& t) { transcripts.push_back(t); };
        d.setSummarizing = [this](bool on) { summarizing.push_back(on); };
        d.showSavedNotes = [this](std::vector<MeetingNote> notes) { saved.push_back(std::move(notes)); };
        return d;
    }
};

void wait(double seconds) {
    processEventsUntil([] { return false; }, static_cast<int>(seconds * 1000));
}

}  // namespace

TEST(ServiceMeeting, PreviewTranscriptPauseAndSaveReachTheWindow) {
    char tmpl[] = "/tmp/talvex-service-meeting.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    ::unsetenv("GEMINI_API_KEY");
    ::setenv("TALVEX_MEETING_CHUNK_SECONDS", "60", 1);
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    {
        auto service = VantorService::create(ConfigStore(dir / "talvex" / "config.json"));
        service->mutableConfig().transcriptionBackend = TranscriptionBackend::appleBuiltIn;
        service->mutableConfig().meetingCaptureSystemSound = false;
        service->mutableConfig().soundMode = SoundMode::none;
        Shown shown;
        service->setMeetingLiveDisplay(shown.display());

        const auto started = std::chrono::steady_clock::now();
        service->toggleMeetingRecording();
        ASSERT_TRUE(service->isMeetingRecording());
        EXPECT_EQ(shown.shows, 1);
        ASSERT_EQ(shown.active.size(), 1u);
        EXPECT_TRUE(shown.active[0].first);

        mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
        ASSERT_TRUE(mic.waitUntilWritten(20.0));
        // The preview shows the words while the meeting goes on.
        EXPECT_TRUE(processEventsUntil(
            [&] { return !shown.previews.empty() && lower(shown.previews.back()).find("forward") != std::string::npos; },
            10000))
            << (shown.previews.empty() ? "no preview" : shown.previews.back());
        wait(3.0);  // what the pipe still holds reaches the recording

        // Paused through the window's button: what is said now is not recorded.
        ASSERT_TRUE(shown.pause);
        shown.pause();
        EXPECT_TRUE(service->isMeetingPaused());
        mic.enqueue(readRawSamples(speechTestFile("something.raw")));
        ASSERT_TRUE(mic.waitUntilWritten(20.0));
        wait(4.0);
        shown.resume();
        EXPECT_FALSE(service->isMeetingPaused());
        mic.enqueue(std::vector<std::int16_t>(16000, 0));
        ASSERT_TRUE(mic.waitUntilWritten(10.0));
        wait(1.0);

        EXPECT_GE(shown.elapsed.size(), 5u);
        EXPECT_TRUE(std::is_sorted(shown.elapsed.begin(), shown.elapsed.end()));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        shown.stop();  // the window's stop button
        EXPECT_FALSE(service->isMeetingRecording());
        ASSERT_FALSE(shown.summarizing.empty());
        EXPECT_TRUE(shown.summarizing.front());
        ASSERT_TRUE(processEventsUntil([&] { return !shown.saved.empty(); }, 60000));

        EXPECT_EQ(shown.summarizing.back(), false);
        EXPECT_FALSE(shown.active.back().first);
        ASSERT_EQ(shown.saved.back().size(), 1u);
        const MeetingNote& note = shown.saved.back().front();
        const std::string text = lower(note.transcript);
        EXPECT_NE(text.find("forward ten meters"), std::string::npos) << note.transcript;
        EXPECT_EQ(text.find("something"), std::string::npos) << "said during the pause: " << note.transcript;
        ASSERT_FALSE(shown.transcripts.empty());
        EXPECT_EQ(shown.transcripts.back(), note.transcript);
        // No Gemini key: no summary; the recording is over all the same.
        EXPECT_EQ(note.status, MeetingNoteStatus::completed);
        EXPECT_TRUE(note.summary.empty());
        // The pause (about 5 s) does not count.
        EXPECT_LE(static_cast<double>(note.durationSeconds), wall - 3.0);
        EXPECT_GE(note.durationSeconds, 5);
        ASSERT_NE(service->meetingNoteStore(), nullptr);
        EXPECT_EQ(service->meetingNoteStore()->loadAll().front(), note);
    }
    ::unsetenv("TALVEX_MEETING_CHUNK_SECONDS");
    std::filesystem::remove_all(dir);
}

// The meeting application is found among the desktop's windows (the window
// manager's client list), whatever window is in front; without
// auto-detection the frontmost application names the meeting.
TEST(ServiceMeeting, MeetingApplicationFromTheDesktopsWindows) {
    char tmpl[] = "/tmp/talvex-service-meeting.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    QProcess call, notes;
    call.start("/usr/bin/xterm", {"-class", "TeamsForLinux", "-title", "Weekly call", "-e", "sleep", "60"});
    ASSERT_TRUE(call.waitForStarted(5000));
    {
        auto service = VantorService::create(ConfigStore(dir / "talvex" / "config.json"));
        service->mutableConfig().autoDetectMeetingApps = true;
        ASSERT_TRUE(processEventsUntil([&] { return service->detectRunningMeetingApp() == "TeamsForLinux"; }, 10000))
            << service->detectRunningMeetingApp();
        // Another application comes to the front.
        notes.start("/usr/bin/xterm", {"-class", "NotesPad", "-title", "Notes", "-e", "sleep", "60"});
        ASSERT_TRUE(notes.waitForStarted(5000));
        service->mutableConfig().autoDetectMeetingApps = false;
        EXPECT_TRUE(processEventsUntil([&] { return service->detectRunningMeetingApp() == "NotesPad"; }, 10000))
            << service->detectRunningMeetingApp();
        service->mutableConfig().autoDetectMeetingApps = true;
        EXPECT_EQ(service->detectRunningMeetingApp(), "TeamsForLinux");
        call.kill();
        call.waitForFinished(5000);
        EXPECT_TRUE(processEventsUntil([&] { return service->detectRunningMeetingApp() == "NotesPad"; }, 5000))
            << "no meeting application left: the frontmost one";
        notes.kill();
        notes.waitForFinished(5000);
    }
    std::filesystem::remove_all(dir);
}

// A backend that cannot transcribe says why instead of answering with
// nothing: the chunk then keeps its audio and its mark in the transcript.
TEST(ServiceMeeting, ChunkBackendsThatCannotTranscribeSayWhy) {
    char tmpl[] = "/tmp/talvex-service-meeting.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    ::unsetenv("GEMINI_API_KEY");
    const auto chunk = dir / "chunk-0001.wav";
    {
        std::string error;
        auto writer = AudioFileWriter::create(chunk, AudioFileKind::wav, 16000, 0, error);
        ASSERT_TRUE(writer) << error;
        const auto speech = readRawSamples(speechTestFile("goforward.raw"));
        writer->write(speech.data(), speech.size());
        writer->finish();
    }
    auto service = VantorService::create(ConfigStore(dir / "talvex" / "config.json"));
    const std::pair<TranscriptionBackend, const char*> cases[] = {
        {TranscriptionBackend::gemini, "Gemini API key is missing"},
        {TranscriptionBackend::openAIWhisper, "OpenAI API key"},
        {TranscriptionBackend::parakeet, "Parakeet local ASR is not configured"},
        {TranscriptionBackend::parakeetGemini, "Parakeet local ASR is not configured"},
    };
    for (const auto& [backend, why] : cases) {
        FlowConfig config = service->config();
        config.transcriptionBackend = backend;
        try {
            (void)service->transcribeMeetingChunk(chunk, config);
            ADD_FAILURE() << backendDisplayName(backend) << " answered instead of failing";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
    // The local recogniser hears the words; chunk text is not post-processed.
    FlowConfig local = service->config();
    local.transcriptionBackend = TranscriptionBackend::appleBuiltIn;
    EXPECT_EQ(lower(service->transcribeMeetingChunk(chunk, local)), "go forward ten meters");
    service.reset();
    std::filesystem::remove_all(dir);
}

// The wake word's meeting phrase toggles: the first one starts a meeting,
// the next one stops it (and the note is saved).
TEST(ServiceMeeting, MeetingPhraseStartsAndStops) {
    char tmpl[] = "/tmp/talvex-service-meeting.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    ::unsetenv("GEMINI_API_KEY");
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    {
        auto service = VantorService::create(ConfigStore(dir / "talvex" / "config.json"));
        service->mutableConfig().transcriptionBackend = TranscriptionBackend::appleBuiltIn;
        Shown shown;
        service->setMeetingLiveDisplay(shown.display());
        ::testing::internal::CaptureStdout();
        service->toggleMeetingByVoice();
        EXPECT_TRUE(service->isMeetingRecording());
        mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
        mic.waitUntilWritten(20.0);
        wait(3.0);
        service->toggleMeetingByVoice();
        EXPECT_FALSE(service->isMeetingRecording());
        ASSERT_TRUE(processEventsUntil([&] { return !shown.saved.empty(); }, 60000));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("[WakeWord] Meeting phrase detected \u2014 toggling meeting recording"), 0u) << printed;
        ASSERT_EQ(shown.saved.back().size(), 1u);
        EXPECT_NE(lower(shown.saved.back().front().transcript).find("forward"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// Without a display of its own the meeting drives the meeting window: its
// live tab while recording (clock, status, transcript, preview, the pause
// and stop buttons), then the past notes with the new note.
TEST(ServiceMeeting, TheMeetingWindowFollowsTheRecording) {
    char tmpl[] = "/tmp/talvex-service-meeting.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    ::unsetenv("GEMINI_API_KEY");
    ::setenv("TALVEX_MEETING_CHUNK_SECONDS", "4", 1);
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    {
        auto service = VantorService::create(ConfigStore(dir / "talvex" / "config.json"));
        service->mutableConfig().transcriptionBackend = TranscriptionBackend::appleBuiltIn;
        service->mutableConfig().meetingCaptureSystemSound = false;
        service->toggleMeetingRecording();
        ASSERT_TRUE(service->isMeetingRecording());
        QWidget* window = service->meetingWindowController().window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }, 5000));
        auto* tabs = window->findChild<QTabWidget*>("meetingTabs");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->currentWidget()->objectName(), "meetingLiveTab");
        const auto label = [&](const char* name) { return window->findChild<QLabel*>(name)->text().toStdString(); };
        EXPECT_NE(label("statusLabel").find("Recording"), std::string::npos) << label("statusLabel");

        mic.enqueue(readRawSamples(speechTestFile("goforward.raw")));
        ASSERT_TRUE(mic.waitUntilWritten(20.0));
        auto* transcript = window->findChild<QPlainTextEdit*>("liveTranscriptView");
        ASSERT_NE(transcript, nullptr);
        // The first chunk (4 s) is transcribed while the meeting goes on.
        EXPECT_TRUE(processEventsUntil(
            [&] { return lower(transcript->toPlainText().toStdString()).find("forward") != std::string::npos; }, 20000))
            << transcript->toPlainText().toStdString();
        EXPECT_NE(label("timerLabel"), "0:00");

        auto* pause = window->findChild<QPushButton*>("pauseResumeButton");
        pause->click();
        EXPECT_TRUE(service->isMeetingPaused());
        pause->click();
        EXPECT_FALSE(service->isMeetingPaused());
        if (const char* shots = std::getenv("TALVEX_SCREENSHOT_DIR"))
            window->grab().save(QString::fromStdString(std::string(shots) + "/meeting-live.png"));

        window->findChild<QPushButton*>("stopButton")->click();
        EXPECT_FALSE(service->isMeetingRecording());
        ASSERT_TRUE(processEventsUntil([&] { return tabs->currentWidget()->objectName() == "meetingNotesTab"; }, 60000));
        auto* list = window->findChild<QListWidget*>("meetingsList");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), 1);
        if (const char* shots = std::getenv("TALVEX_SCREENSHOT_DIR"))
            window->grab().save(QString::fromStdString(std::string(shots) + "/meeting-saved.png"));
    }
    ::unsetenv("TALVEX_MEETING_CHUNK_SECONDS");
    std::filesystem::remove_all(dir);
}
