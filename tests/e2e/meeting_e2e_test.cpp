// Meetings as a user records them: started and stopped from the tray, the
// virtual microphone speaking, chunks of a few seconds transcribed by the
// loopback model mock, and the note in meetings.json.
#include "EventLoop.h"
#include "TalvexProcess.h"
#include "gemini_mock/GeminiMock.h"
#include "tray/TrayClient.h"
#include "../integration/audio/MicFeeder.h"
#include "../unit/audio/SpeechTestData.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

using namespace talvex::testing;
using namespace talvex::testing::tray;
using nlohmann::json;

namespace {

const char* kSummary =
    R"({"title":"Roadmap sync","summary":"The team went forward.","keyPoints":["Go forward"],)"
    R"("actionItems":["Measure ten meters"],"decisions":[],"followUps":[]})";

class Meeting : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-meeting.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
    }
    void TearDown() override {
        talvex_.reset();
        menu_.reset();
        item_.reset();
        std::filesystem::remove_all(home_);
    }
    // Starts Talvex with 3-second chunks against the mock; its tray menu is read over D-Bus.
    void start(json config) {
        config["resourceEfficientMode"] = true;  // no warm-up requests in the mock's script
        std::ofstream(home_ / ".talvex" / "config.json") << config.dump(2);
        talvex_ = std::make_unique<Talvex>(home_, std::map<std::string, std::string>{
                                                      {"GEMINI_API_KEY", "meeting-key"},
                                                      {"TALVEX_GEMINI_BASE_URL", mock_.baseURL()},
                                                      {"TALVEX_MEETING_CHUNK_SECONDS", "3"}});
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        item_ = std::make_unique<StatusNotifierItemClient>();
        ASSERT_TRUE(item_->waitForItem(10000, talvex_->pid())) << item_->lastError().toStdString();
        menu_ = std::make_unique<DbusMenuClient>(*item_);
    }
    void clickMeetingItem(const QString& label) {
        ASSERT_TRUE(menu_->waitForLayout(
            [&](const MenuItem& root) {
                const MenuItem* tools = root.child("Tools");
                return tools && tools->child(label);
            },
            10000))
            << (menu_->layout() ? menu_->layout()->dump().toStdString() : std::string());
        ASSERT_TRUE(menu_->clickPath({"Tools", label})) << menu_->lastError().toStdString();
    }
    std::vector<json> notes() {
        std::ifstream in(home_ / ".talvex" / "meetings.json");
        const json all = json::parse(in, nullptr, false);
        return all.is_array() ? all.get<std::vector<json>>() : std::vector<json>{};
    }
    // The kept chunk files of the one meeting, in order, joined.
    std::vector<std::int16_t> keptAudio(const std::string& noteId) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(home_ / ".talvex" / "meetings" / noteId))
            if (e.path().extension() == ".wav") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::int16_t> all;
        for (const auto& f : files) {
            auto samples = readWavSamples(f.string());
            all.insert(all.end(), samples.begin(), samples.end());
        }
        return all;
    }

    std::filesystem::path home_;
    GeminiMock mock_;
    TrayWatcherProcess watcher_;  // before Talvex: the tray is chosen once, at start
    std::unique_ptr<Talvex> talvex_;
    std::unique_ptr<StatusNotifierItemClient> item_;
    std::unique_ptr<DbusMenuClient> menu_;
};

double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    double sum = 0;
    const std::size_t end = std::min(s.size(), from + count);
    for (std::size_t i = from; i < end; ++i) sum += double(s[i]) * s[i];
    return end > from ? std::sqrt(sum / double(end - from)) : 0;
}

}  // namespace

// Three chunks of speech: the second one's transcription comes back only
// after the stop and still lands in its place; the third is the partial
// chunk of the stop; then the summary.
TEST_F(Meeting, ChunksInOrderAndTheSummaryAreSavedWithTheDuration) {
    ASSERT_TRUE(watcher_.isRunning()) << watcher_.error().toStdString();
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    mock_.enqueue(MockReply::withTranscript("Go forward ten meters."));
    MockReply late = MockReply::withTranscript("Go somewhere and do something.");
    late.delaySeconds = 5;
    mock_.enqueue(late);
    mock_.enqueue(MockReply::withTranscript("The last words."));
    mock_.enqueue(MockReply::withText(kSummary));
    start(json::object());

    clickMeetingItem("Start Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Recording started")) << talvex_->output();
    const auto speech = readRawSamples(speechTestFile("goforward.raw"));
    mic.enqueue(speech);
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Chunk 2 recorded", 20000)) << talvex_->output();
    mic.enqueue(std::vector<std::int16_t>(16000, 0));
    mic.waitUntilWritten(5.0);
    clickMeetingItem("Stop Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Recording stopped")) << talvex_->output();
    EXPECT_TRUE(menu_->waitForLayout(
        [](const MenuItem& root) { return root.child("Tools") && root.child("Tools")->child("Start Meeting Recording"); },
        5000));
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Note saved", 30000)) << talvex_->output();

    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1u);
    const json& note = saved[0];
    EXPECT_EQ(note["transcript"], "Go forward ten meters.\n\nGo somewhere and do something.\n\nThe last words.");
    EXPECT_EQ(note["title"], "Roadmap sync");
    EXPECT_EQ(note["status"], "completed");
    EXPECT_EQ(note["actionItems"], json::array({"Measure ten meters"}));
    EXPECT_GE(note["durationSeconds"].get<int>(), 6);
    EXPECT_LE(note["durationSeconds"].get<int>(), 30);
    EXPECT_TRUE(note.contains("endedAt"));
    // Transcribed chunks leave no audio behind.
    EXPECT_FALSE(std::filesystem::exists(home_ / ".talvex" / "meetings" / note["id"].get<std::string>()));
    // The summary was asked with the whole transcript, after every chunk.
    const auto requests = mock_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].body.find("Go somewhere and do something."), std::string::npos);
    EXPECT_NE(requests[3].body.find("The last words."), std::string::npos);
}

// Every transcription fails (and so does its retry in the final job): the
// chunks stay in the meeting's folder, the gaps are marked, and the chunk
// files together hold the spoken audio whole, across the rolls.
TEST_F(Meeting, FailedChunksAreKeptAndHoldEverySampleAcrossTheRolls) {
    ASSERT_TRUE(watcher_.isRunning());
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    mock_.setFallback(MockReply::withError(500, "model unavailable"));
    json config = json::object();
    config["maxTranscriptionRetries"] = 0;
    config["meetingCaptureSystemSound"] = false;
    start(config);

    clickMeetingItem("Start Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Recording started")) << talvex_->output();
    // Seven seconds no microphone produces by chance, so at least two rolls fall inside it.
    std::mt19937 random(7);
    std::vector<std::int16_t> marked(7 * 16000);
    for (auto& s : marked) s = static_cast<std::int16_t>(static_cast<int>(random() % 20000) - 10000);
    mic.enqueue(std::vector<std::int16_t>(8000, 0));
    mic.enqueue(marked);
    mic.enqueue(std::vector<std::int16_t>(8000, 0));
    ASSERT_TRUE(mic.waitUntilWritten(20.0));
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Chunk 2 recorded", 10000)) << talvex_->output();
    clickMeetingItem("Stop Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Note saved", 30000)) << talvex_->output();

    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1u);
    const std::string transcript = saved[0]["transcript"];
    EXPECT_NE(transcript.find("0:00\u20130:03 not transcribed:"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("its audio is kept with the meeting"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(home_.string()), std::string::npos) << "no local path goes to the model";
    EXPECT_NE(transcript.find("\n\n[0:03\u20130:06 not transcribed:"), std::string::npos) << transcript;
    const auto audio = keptAudio(saved[0]["id"]);
    EXPECT_GE(audio.size(), marked.size() + 8000);
    EXPECT_GE(findSequence(audio, marked), 0) << "a sample was lost or doubled at a roll";
}

// SIGTERM during a meeting: Talvex exits promptly and the note holds the
// transcript so far, with the chunk it could not transcribe marked and kept.
TEST_F(Meeting, QuitDuringAMeetingSavesTheTranscriptSoFar) {
    ASSERT_TRUE(watcher_.isRunning());
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    mock_.enqueue(MockReply::withTranscript("Before the quit."));
    start(json::object());
    clickMeetingItem("Start Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Chunk 1 transcribed", 20000)) << talvex_->output();
    ASSERT_EQ(::kill(static_cast<pid_t>(talvex_->pid()), SIGTERM), 0);
    const auto status = talvex_->waitForExit(8000);
    EXPECT_TRUE(status.has_value()) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[Meeting] Talvex is quitting")) << talvex_->output();

    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1u);
    const std::string transcript = saved[0]["transcript"];
    EXPECT_EQ(transcript.rfind("Before the quit.\n\n[0:03\u2013", 0), 0u) << transcript;
    EXPECT_NE(transcript.find("Talvex quit before it was transcribed"), std::string::npos) << transcript;
    EXPECT_EQ(saved[0]["status"], "recording");
    // Wall-clock time of the recording (the pipe may hand over buffered audio faster).
    EXPECT_GE(saved[0]["durationSeconds"].get<int>(), 1);
    EXPECT_LE(saved[0]["durationSeconds"].get<int>(), 20);
    EXPECT_FALSE(keptAudio(saved[0]["id"]).empty());
}

// kill -9 while a slow model still holds the first chunk: nothing is saved
// on the way out. The next start recovers the meeting: its chunks on disk
// with headers that tell their length, kept and marked for "Regenerate
// Summary", the duration set from them, and the note marked interrupted.
TEST_F(Meeting, KilledDuringAMeetingIsRecoveredAtTheNextStart) {
    ASSERT_TRUE(watcher_.isRunning());
    MicFeeder mic;
    ASSERT_TRUE(mic.ok());
    MockReply slow = MockReply::withTranscript("Too late.");
    slow.delaySeconds = 15;
    mock_.setFallback(slow);
    json config = json::object();
    config["meetingCaptureSystemSound"] = false;
    start(config);
    clickMeetingItem("Start Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Recording started")) << talvex_->output();
    mic.enqueue(std::vector<std::int16_t>(5 * 16000, 3000));
    ASSERT_TRUE(mic.waitUntilWritten(20.0));
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Chunk 1 recorded", 10000)) << talvex_->output();
    ASSERT_EQ(::kill(static_cast<pid_t>(talvex_->pid()), SIGKILL), 0);
    EXPECT_FALSE(talvex_->waitForExit(5000).has_value()) << "killed, not exited";

    start(config);
    ASSERT_TRUE(talvex_->printed("[Meeting] Recovered the interrupted meeting")) << talvex_->output();
    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["interrupted"], true);
    EXPECT_EQ(saved[0]["status"], "transcriptionFailed");
    EXPECT_GE(saved[0]["durationSeconds"].get<int>(), 3);
    const std::string transcript = saved[0]["transcript"];
    EXPECT_EQ(transcript.rfind("[0:00\u20130:03 not transcribed: Talvex stopped before it was transcribed", 0), 0u)
        << transcript;
    // Every kept chunk reads back as audio (the header of the one being
    // written said 0 samples).
    const auto folder = home_ / ".talvex" / "meetings" / saved[0]["id"].get<std::string>();
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() == ".wav") {
            EXPECT_FALSE(readWavSamples(e.path().string()).empty()) << e.path();
        }
    }
    EXPECT_GE(keptAudio(saved[0]["id"]).size(), 3u * 16000);
}

// The sound server restarts mid-meeting (the test desktop's helper stops it
// and starts a new one): the meeting opens its streams on the new server, the
// transcript marks the time not recorded, and speech after the restart is in
// the meeting's audio.
TEST_F(Meeting, SoundServerRestartedMidMeetingIsReconnectedAndTheGapMarked) {
    const char* restart = std::getenv("TALVEX_RESTART_SOUND_SERVER");
    ASSERT_NE(restart, nullptr) << "run under scripts/with-desktop.sh";
    ASSERT_TRUE(watcher_.isRunning());
    mock_.setFallback(MockReply::withError(500, "model unavailable"));  // every chunk's audio stays
    json config = json::object();
    config["maxTranscriptionRetries"] = 0;
    config["meetingCaptureSystemSound"] = false;
    start(config);
    auto mic = std::make_unique<MicFeeder>();
    ASSERT_TRUE(mic->ok());
    clickMeetingItem("Start Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Recording started")) << talvex_->output();
    mic->enqueue(std::vector<std::int16_t>(16000, 0));
    ASSERT_TRUE(mic->waitUntilWritten(10.0));

    mic.reset();
    const auto restarted = QProcess::execute(restart, {});
    ASSERT_EQ(restarted, 0);
    const auto line = talvex_->waitForLine("[MeetingRecorder] Recording again after", 15000);
    ASSERT_TRUE(line.has_value()) << talvex_->output();
    std::cout << "figure: " << *line << std::endl;

    mic = std::make_unique<MicFeeder>();
    ASSERT_TRUE(mic->ok());
    std::mt19937 random(11);
    std::vector<std::int16_t> after(2 * 16000);  // audio no microphone produces by chance
    for (auto& sample : after) sample = static_cast<std::int16_t>(static_cast<int>(random() % 20000) - 10000);
    mic->enqueue(after);
    ASSERT_TRUE(mic->waitUntilWritten(10.0));
    clickMeetingItem("Stop Meeting Recording");
    ASSERT_TRUE(talvex_->waitForLine("[Meeting] Note saved", 30000)) << talvex_->output();

    const auto saved = notes();
    ASSERT_EQ(saved.size(), 1u);
    const std::string transcript = saved[0]["transcript"];
    EXPECT_NE(transcript.find("not recorded: the sound server restarted]"), std::string::npos) << transcript;
    EXPECT_GE(findSequence(keptAudio(saved[0]["id"]), after), 0) << "speech after the restart was not recorded";
}

// A tone played to the default output is in the meeting's audio beside the
// silent microphone when system sound is on, and absent when it is off.
TEST_F(Meeting, SystemSoundIsRecordedOnlyWhenTurnedOn) {
    ASSERT_TRUE(watcher_.isRunning());
    for (bool systemSound : {true, false}) {
        SCOPED_TRACE(systemSound);
        MicFeeder mic;
        ASSERT_TRUE(mic.ok());
        mock_.setFallback(MockReply::withError(500, "keep the audio"));
        json config = json::object();
        config["maxTranscriptionRetries"] = 0;
        config["meetingCaptureSystemSound"] = systemSound;
        start(config);
        clickMeetingItem("Start Meeting Recording");
        ASSERT_TRUE(talvex_->waitForLine("[Meeting] Recording started")) << talvex_->output();
        EXPECT_NE(talvex_->output().find(systemSound ? "microphone and system sound" : "microphone only"),
                  std::string::npos);
        // Two seconds of a 440 Hz tone to the default output.
        QProcess player;
        player.start("/usr/bin/pacat", {"--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1"});
        ASSERT_TRUE(player.waitForStarted(5000));
        QByteArray tone(2 * 16000 * 2, 0);
        auto* samples = reinterpret_cast<std::int16_t*>(tone.data());
        for (int i = 0; i < 2 * 16000; ++i) samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
        player.write(tone);
        player.closeWriteChannel();
        ASSERT_TRUE(player.waitForFinished(10000));
        ASSERT_TRUE(talvex_->waitForLine("[Meeting] Chunk 1 recorded", 10000)) << talvex_->output();
        clickMeetingItem("Stop Meeting Recording");
        ASSERT_TRUE(talvex_->waitForLine("[Meeting] Note saved", 30000)) << talvex_->output();
        const auto saved = notes();
        ASSERT_FALSE(saved.empty());
        const auto audio = keptAudio(saved[0]["id"]);
        double loudest = 0;
        for (std::size_t at = 0; at + 1600 <= audio.size(); at += 1600) loudest = std::max(loudest, rms(audio, at, 1600));
        if (systemSound)
            EXPECT_GT(loudest, 2000) << "the tone is in the recording";
        else
            EXPECT_LT(loudest, 50) << "only the silent microphone is recorded";
        talvex_.reset();
        menu_.reset();
        item_.reset();
        std::filesystem::remove(home_ / ".talvex" / "meetings.json");
    }
}
