// The microphone from the key-down, end to end: the real program, speech that
// starts the moment Left Control goes down, and the sound server's own list of
// record streams. A permanent reader (parec) keeps the virtual microphone's
// pipe flowing, as a real microphone delivers audio whether anyone records or
// not; without it audio written early would reach the first stream in a burst.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TalvexProcess.h"

#include "../integration/audio/MicFeeder.h"
#include "../unit/audio/SpeechTestData.h"
#include "../integration/insertion/TestAppDriver.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

using namespace talvex::testing;

namespace {

void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Record streams the sound server lists for process `pid`.
int sourceOutputsOf(qint64 pid) {
    const auto r = runProcess("/usr/bin/pactl", {"list", "source-outputs"});
    const std::string mine = "application.process.id = \"" + std::to_string(pid) + "\"";
    int n = 0;
    for (std::size_t at = r.out.find(mine); at != std::string::npos; at = r.out.find(mine, at + 1)) ++n;
    return n;
}

// Waits up to timeoutMs for the count to reach `expected`; the last count.
int waitForSourceOutputs(qint64 pid, int expected, int timeoutMs = 2000) {
    int n = sourceOutputsOf(pid);
    for (int waited = 0; n != expected && waited < timeoutMs; waited += 50) {
        sleepMs(50);
        n = sourceOutputsOf(pid);
    }
    return n;
}

std::vector<std::filesystem::path> recordingsInRuntimeFolder() {
    std::vector<std::filesystem::path> out;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run) return out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(run) / "talvex", ec)) {
        const auto ext = e.path().extension();
        if (ext == ".m4a" || ext == ".wav") out.push_back(e.path());
    }
    return out;
}

// The speech with its leading silence cut: the first word starts at sample 0.
std::vector<std::int16_t> speechWithoutLead() {
    auto samples = readRawSamples(speechTestFile("goforward.raw"));
    std::size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < 400) ++first;
    samples.erase(samples.begin(), samples.begin() + static_cast<long>(first));
    return samples;
}

class KeyDownCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVEX_MIC_FIFO")) GTEST_SKIP() << "needs scripts/with-desktop.sh (virtual microphone)";
        char tmpl[] = "/tmp/talvex-e2e.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
        reader_.setStandardOutputFile(QProcess::nullDevice());
        reader_.start("/usr/bin/parec", {"--raw", "--format=s16le", "--rate=16000", "--channels=1"});
        ASSERT_TRUE(reader_.waitForStarted(5000));
        app_ = std::make_unique<TestAppDriver>();
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
        std::ofstream(home_ / ".talvex" / "config.json") << config().dump();
        talvex_ = std::make_unique<Talvex>(home_, std::map<std::string, std::string>{});
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        sleepMs(600);  // the reader has drained what earlier tests left in the pipe
    }
    virtual nlohmann::json config() const { return nlohmann::json::object(); }
    void TearDown() override {
        talvex_.reset();
        app_.reset();
        if (reader_.state() != QProcess::NotRunning) {
            reader_.terminate();
            reader_.waitForFinished(3000);
        }
        mic_.reset();
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    std::filesystem::path home_;
    std::unique_ptr<MicFeeder> mic_;
    QProcess reader_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<Talvex> talvex_;
};

}  // namespace

TEST_F(KeyDownCapture, AFirstWordSpokenAtTheKeyDownArrivesWholeAndTheMicrophoneIsOpenOnlyDuringTheHold) {
    const qint64 pid = talvex_->pid();
    EXPECT_EQ(sourceOutputsOf(pid), 0) << "a microphone stream while idle";
    const auto speech = speechWithoutLead();
    xdotool({"keydown", "Control_L"});
    mic_->enqueue(speech);
    ASSERT_TRUE(talvex_->waitForLine("Recording (", 10000).has_value()) << talvex_->output();
    EXPECT_EQ(sourceOutputsOf(pid), 1) << "one stream for the recorder and the live recogniser";
    const bool written = mic_->waitUntilWritten(20.0);
    // The speech runs up to the release.
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(written);
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Go forward ten meters."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_EQ(waitForSourceOutputs(pid, 0), 0) << "the microphone stays open after the dictation";
}

TEST_F(KeyDownCapture, CtrlCInTheFirstTenthStartsNothingAndLeavesNoStreamOrFile) {
    const qint64 pid = talvex_->pid();
    const auto before = recordingsInRuntimeFolder();
    xdotool({"keydown", "Control_L"});
    mic_->enqueue(speechWithoutLead());
    sleepMs(50);
    xdotool({"key", "c"});
    sleepMs(300);
    xdotool({"keyup", "Control_L"});
    EXPECT_EQ(waitForSourceOutputs(pid, 0), 0) << "the microphone stays open after a shortcut";
    sleepMs(800);
    EXPECT_FALSE(talvex_->printed("Recording ("));
    EXPECT_FALSE(talvex_->printed("Finalizing transcript"));
    EXPECT_EQ(recordingsInRuntimeFolder(), before);
    EXPECT_EQ(app_->text("line").toStdString(), "");  // nothing was inserted

    // A tap opens the microphone for a moment and inserts nothing.
    xdotool({"key", "Control_L"});
    EXPECT_EQ(waitForSourceOutputs(pid, 0), 0);
    sleepMs(500);
    EXPECT_FALSE(talvex_->printed("Recording ("));
}

// With the wake word on, its stream is the one that runs while idle, and a
// hold takes it over from the key-down instead of opening a second one.
class KeyDownCaptureWithWakeWord : public KeyDownCapture {
protected:
    nlohmann::json config() const override { return {{"wakeWordEnabled", true}}; }
    std::string wakeWordLog() const {
        std::ifstream in(home_ / ".talvex" / "logs" / "wakeword.log");
        return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
    }
    int wakeWordTasks() const {
        const std::string log = wakeWordLog();
        int n = 0;
        for (auto at = log.find("--- Recognition task start"); at != std::string::npos;
             at = log.find("--- Recognition task start", at + 1))
            ++n;
        return n;
    }
};

TEST_F(KeyDownCaptureWithWakeWord, AHoldTakesTheWakeWordStreamFromTheKeyDownAndTheListenerResumes) {
    const qint64 pid = talvex_->pid();
    // The listener loads its model beside the recogniser's at start-up; slow on a loaded machine.
    ASSERT_TRUE(processEventsUntil([&] { return wakeWordTasks() >= 1; }, 40000))
        << talvex_->output() << "\nwake word log:\n" << wakeWordLog();
    EXPECT_EQ(sourceOutputsOf(pid), 1) << "the wake word listens on one stream";
    xdotool({"keydown", "Control_L"});
    mic_->enqueue(speechWithoutLead());
    ASSERT_TRUE(talvex_->waitForLine("Recording (", 10000).has_value()) << talvex_->output();
    EXPECT_EQ(sourceOutputsOf(pid), 1) << "the recording took the wake word's stream over";
    const bool written = mic_->waitUntilWritten(20.0);
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(written);
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Go forward ten meters."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    // The listener opens its own stream again after the dictation.
    EXPECT_TRUE(processEventsUntil([&] { return wakeWordTasks() >= 2; }, 20000))
        << talvex_->output() << "\nwake word log:\n" << wakeWordLog();
    EXPECT_EQ(waitForSourceOutputs(pid, 1), 1);
}

// Figure, run by hand (never asserted):
//   scripts/with-desktop.sh build/dictation_e2e_tests --gtest_also_run_disabled_tests
//   --gtest_filter='KeyDownCapture.DISABLED_IdleFigure'
// CPU time Talvex uses while idle, over 20 s, with no microphone stream open.
TEST_F(KeyDownCapture, DISABLED_IdleFigure) {
    const qint64 pid = talvex_->pid();
    auto cpuTicks = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string field;
        long ticks = 0;
        for (int i = 1; i <= 15 && in >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
        return ticks;
    };
    sleepMs(3000);
    const long before = cpuTicks();
    int streams = 0;
    for (int i = 0; i < 20; ++i) {
        sleepMs(1000);
        streams = std::max(streams, sourceOutputsOf(pid));
    }
    const long used = cpuTicks() - before;
    std::cout << "FIGURE idle: " << 1000.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK))
              << " ms CPU in 20 s; most microphone streams seen: " << streams << std::endl;
}
