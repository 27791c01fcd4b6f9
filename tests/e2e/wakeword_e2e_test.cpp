// The wake word end to end: the real program on the headless desktop with
// speech in the virtual microphone. A word of a test recording is the wake
// word; it starts a hands-free recording whose speech is inserted into the
// test application, and the listener runs again afterwards, also after the
// sound server restarts.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TalvexProcess.h"

#include "../integration/audio/MicFeeder.h"
#include "../integration/insertion/TestAppDriver.h"
#include "../unit/audio/SpeechTestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace talvex::testing;
using nlohmann::json;

namespace {

class WakeWord : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-wake-e2e.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
        app_ = std::make_unique<TestAppDriver>();
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
    }
    void TearDown() override {
        talvex_.reset();
        app_.reset();
        mic_.reset();
        std::filesystem::remove_all(home_);
    }
    void start(const json& config, const std::map<std::string, std::string>& env = {}) {
        std::ofstream(home_ / ".talvex" / "config.json") << config.dump();
        talvex_ = std::make_unique<Talvex>(home_, env);
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
    }
    std::string log() {
        std::ifstream in(home_ / ".talvex" / "logs" / "wakeword.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int count(const std::string& text) {
        const std::string all = log();
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Waits until the listener has started `n` recognition tasks in all.
    bool waitForTasks(int n, int timeoutMs = 20000) {
        return processEventsUntil([&] { return count("--- Recognition task start") >= n; }, timeoutMs);
    }

    std::filesystem::path home_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<Talvex> talvex_;
};

const std::string kGoForward = speechTestFile("goforward.raw");

}  // namespace

TEST_F(WakeWord, TheWordStartsAHandsFreeRecordingWhoseSpeechIsInserted) {
    start({{"wakeWordEnabled", true}, {"wakeWord", "forward"}});
    ASSERT_TRUE(waitForTasks(1)) << log() << talvex_->output();
    const auto speech = readRawSamples(kGoForward);

    // "forward" ends 1.21 s into the recording: the wake audio stops there.
    const std::vector<std::int16_t> wake(speech.begin(), speech.begin() + 16000 * 125 / 100);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int tasksBefore = count("--- Recognition task start");
        mic_->enqueue(wake);
        ASSERT_TRUE(mic_->waitUntilWritten(10.0));
        const auto wordEnd = std::chrono::steady_clock::now() - std::chrono::milliseconds(40);
        const auto line = talvex_->waitForLine("[WakeWord] Recording started", 15000);
        ASSERT_TRUE(line) << log() << talvex_->output();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wordEnd);
        std::cerr << "[figure] wake word end \u2192 recording started: " << ms.count() << " ms (" << *line << ")"
                  << std::endl;
        EXPECT_TRUE(talvex_->printed("Recording ("));
        // The speech after the wake word, then silence: endpointing ends it.
        mic_->enqueue(speech);
        ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 40000)) << log() << talvex_->output();
        EXPECT_TRUE(processEventsUntil(
            [&] { return app_->text("line").toLower().contains("forward ten meters"); }, 5000))
            << app_->text("line").toStdString();
        // The listener runs again.
        EXPECT_TRUE(waitForTasks(tasksBefore + 1)) << log();
        app_->setText("line", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(log().find("TRIGGERED by 'forward'"), std::string::npos);
}

// Speech that follows the wake word after a short pause (shorter than the old
// stop, wait and reopen of the microphone took) is recorded from its first word.
TEST_F(WakeWord, TheFirstWordAfterTheWakeWordIsNotClipped) {
    start({{"wakeWordEnabled", true}, {"wakeWord", "forward"}});
    ASSERT_TRUE(waitForTasks(1)) << log() << talvex_->output();
    const auto speech = readRawSamples(kGoForward);
    std::vector<std::int16_t> audio(speech.begin(), speech.begin() + 16000 * 125 / 100);  // "... forward"
    audio.insert(audio.end(), 16000 * 25 / 100, 0);                                      // a 0.25 s pause
    std::size_t first = 0;  // then "go forward ten meters" from its first sound
    while (first < speech.size() && std::abs(speech[first]) < 400) ++first;
    audio.insert(audio.end(), speech.begin() + static_cast<long>(first), speech.end());
    audio.insert(audio.end(), 16000 * 2, 0);  // silence: endpointing ends the recording
    mic_->enqueue(audio);
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 40000)) << log() << talvex_->output();
    EXPECT_TRUE(processEventsUntil(
        [&] { return app_->text("line").toLower().contains("go forward ten meters"); }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_NE(log().find("Microphone handed to the recording"), std::string::npos) << log();
}

TEST_F(WakeWord, TheDefaultWordIsAcceptedAndAnUnknownWordIsRefused) {
    start({{"wakeWordEnabled", true}, {"wakeWord", "qzxvwyk"}});
    ASSERT_TRUE(talvex_->waitForLine("The wake word \"qzxvwyk\" cannot be listened for", 20000)) << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Wake word not recognizable")) << talvex_->output();
    EXPECT_EQ(count("--- Recognition task start"), 0);
    talvex_.reset();

    start({{"wakeWordEnabled", true}, {"wakeWord", "record"}});
    EXPECT_TRUE(waitForTasks(1)) << log() << talvex_->output();
    EXPECT_EQ(count("Wake word refused"), 1) << log();  // only the first run's
}

TEST_F(WakeWord, TheListenerSurvivesASoundServerRestart) {
    const char* restart = std::getenv("TALVEX_RESTART_SOUND_SERVER");
    ASSERT_NE(restart, nullptr) << "run under scripts/with-desktop.sh";
    start({{"wakeWordEnabled", true}, {"wakeWord", "forward"}});
    ASSERT_TRUE(waitForTasks(1)) << log();

    // The server goes away and comes back with a new PID.
    mic_.reset();
    const auto r = runProcess(restart, {});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    mic_ = std::make_unique<MicFeeder>();
    ASSERT_TRUE(mic_->ok());
    EXPECT_TRUE(processEventsUntil([&] { return count("Microphone delivers no audio") >= 1; }, 15000)) << log();
    ASSERT_TRUE(waitForTasks(2, 20000)) << log() << talvex_->output();

    // It still hears the wake word on the new server.
    mic_->enqueue(readRawSamples(kGoForward));
    EXPECT_TRUE(talvex_->waitForLine("[WakeWord] Recording started", 15000)) << log() << talvex_->output();
}
