// Dictation end to end: the real program on the headless desktop, a test
// application holding the focus, speech played into the virtual microphone,
// the hotkey pressed with XTest, and (where a key is set) a loopback mock of
// the language model.
#include "EventLoop.h"
#include "RunProcess.h"
#include "TalvexProcess.h"
#include "gemini_mock/GeminiMock.h"

#include "../integration/audio/MicFeeder.h"
#include "../unit/audio/SpeechTestData.h"
#include "../integration/insertion/TestAppDriver.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace talvex::testing;
using nlohmann::json;

namespace {


const std::string kGoForward = speechTestFile("goforward.raw");

void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

class Dictation : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-e2e.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(home_ / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
        app_ = std::make_unique<TestAppDriver>();
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
    }
    void TearDown() override {
        talvex_.reset();  // closes its connections before the mock stops
        mock_.reset();
        app_.reset();
        mic_.reset();
        std::filesystem::remove_all(home_);
    }
    void writeConfig(const json& config) { std::ofstream(home_ / ".talvex" / "config.json") << config.dump(); }
    void start(const std::map<std::string, std::string>& env = {}) {
        talvex_ = std::make_unique<Talvex>(home_, env);
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Holds Left Control while the recording plays, then lets go.
    void dictate(const std::vector<std::int16_t>& speech) {
        xdotool({"keydown", "Control_L"});
        // The speech plays once the recording has started: the focused
        // application's context is read first, slowly on a loaded machine.
        const bool recording = talvex_->waitForLine("Recording (", 10000).has_value();
        if (!recording) xdotool({"keyup", "Control_L"});
        ASSERT_TRUE(recording) << talvex_->output();
        mic_->enqueue(speech);
        mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
        const bool written = mic_->waitUntilWritten(20.0);
        xdotool({"keyup", "Control_L"});
        ASSERT_TRUE(written) << "nothing recorded from the microphone\n" << talvex_->output();
    }
    json history() {
        std::ifstream in(home_ / ".talvex" / "history.json");
        return in ? json::parse(in, nullptr, false) : json();
    }

    std::filesystem::path home_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    GeminiMock& mock() {
        if (!mock_) mock_ = std::make_unique<GeminiMock>();
        return *mock_;
    }

    std::unique_ptr<GeminiMock> mock_;
    std::unique_ptr<Talvex> talvex_;
};

}  // namespace

TEST_F(Dictation, HoldingTheHotkeyInsertsTheSpeechFormattedLocallyWithoutAKey) {
    start();
    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Go forward ten meters."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Inserted")) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[HUD] API Key Missing"));
    const json h = history();
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["text"], "Go forward ten meters.");
    EXPECT_EQ(h[0]["model"], "PocketSphinx");
}

TEST_F(Dictation, ASecondServiceOnTheSameHomeExitsWhileTheFirstKeepsItsRecording) {
    start();
    xdotool({"keydown", "Control_L"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mic_->enqueue(readRawSamples(kGoForward));

    // Started mid-recording; it would insert every dictation a second time.
    // (Without a session bus to reach the first one: the tray tests cover that.)
    const auto second = runProcess(TALVEX_BINARY, {},
                                   {{"HOME", home_.string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_TRUE(second.err.starts_with("Talvex is already running (")) << second.err;
    EXPECT_EQ(second.out, "");

    mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
    const bool written = mic_->waitUntilWritten(20.0);
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(written) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Go forward ten meters."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    ASSERT_EQ(history().size(), 1u);
}

TEST_F(Dictation, WithAKeyTheModelsAnswerIsInsertedAndTheSpeculativeCallReused) {
    GeminiMock& mock = this->mock();
    mock.setFallback(MockReply::withTranscript("Go forward 10 meters!"));
    writeConfig({{"geminiModel", "gemini-e2e"}});
    start({{"GEMINI_API_KEY", "e2e-key"}, {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}});
    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Go forward 10 meters!"; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[Gemini] Speculative hit")) << talvex_->output();
    const json h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["model"], "gemini-e2e");
    bool sawTranscript = false;
    for (const auto& r : mock.requests()) {
        EXPECT_EQ(r.header("x-goog-api-key"), "e2e-key");
        sawTranscript = sawTranscript || r.body.find("go forward ten meters") != std::string::npos;
    }
    EXPECT_TRUE(sawTranscript);
}

TEST_F(Dictation, AShortPressIsIgnoredAndAnImplausibleRateIsNotInserted) {
    // A minimum well above the short press, so that a loaded machine's slow
    // key release cannot make the press long enough.
    writeConfig({{"maxWordsPerSecond", 0.5}, {"minRecordingMs", 1000}});
    start();
    // Held just past the hold threshold, released at once: too short.
    xdotool({"keydown", "Control_L"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool({"keyup", "Control_L"});
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Too Short")) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("Ignored short press ("));

    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("Guard blocked insert: words/sec ")) << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Low Confidence \u2022 Not Inserted"));
    EXPECT_EQ(app_->text("line"), "");
    const json h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["text"], "Go forward ten meters.");
}

TEST_F(Dictation, ASpokenNewLinePressesReturnAndAWorkflowOpensItsAddress) {
    GeminiMock& mock = this->mock();
    mock.setFallback(MockReply::withTranscript("New line."));
    // A stand-in xdg-open records what it was asked to open.
    const auto bin = home_ / "bin";
    std::filesystem::create_directories(bin);
    const auto opened = home_ / "opened.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    ASSERT_TRUE(app_->focus("editor"));
    app_->setText("editor", "first");
    start({{"GEMINI_API_KEY", "k"}, {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}, {"PATH", path}});
    dictate(readRawSamples(kGoForward));
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Command Executed")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("editor").contains('\n'); }, 5000))
        << app_->text("editor").toStdString();
    EXPECT_FALSE(talvex_->printed("Inserted: "));

    mock.setFallback(MockReply::withTranscript("Search GitHub talvex dictation"));
    // Keys right after Talvex's own Return presses are taken for its own; a person pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("[Workflow] Matched 'search github'")) << talvex_->output();
    EXPECT_TRUE(talvex_->waitForLine("[HUD] Web search"));
    // The stand-in's shell creates the file before printf writes the line: wait for the whole line.
    std::string line;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            std::ifstream in(opened);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find('\n') == std::string::npos) return false;
            line = text.substr(0, text.find('\n'));
            return true;
        },
        5000));
    EXPECT_EQ(line, "https://github.com/search?q=talvex%20dictation");
}

TEST_F(Dictation, ADoublePressStartsHandsFreeRecordingAndTheNextTapStopsIt) {
    start();
    xdotool({"key", "--delay", "120", "Control_L", "Control_L"});
    ASSERT_TRUE(talvex_->waitForLine("Recording (")) << talvex_->output();
    mic_->enqueue(readRawSamples(kGoForward));
    ASSERT_TRUE(mic_->waitUntilWritten(20.0)) << talvex_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(talvex_->printed("Finalizing transcript"));  // still recording after the double press
    xdotool({"key", "Control_L"});
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Go forward ten meters."; }, 5000))
        << app_->text("line").toStdString();
}

TEST_F(Dictation, AShortcutPressedDuringAHoldCancelsTheRecording) {
    start();
    xdotool({"keydown", "Control_L"});
    ASSERT_TRUE(talvex_->waitForLine("Recording (")) << talvex_->output();
    mic_->enqueue(readRawSamples(kGoForward));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdotool({"key", "c"});  // Ctrl+C: the hold was a shortcut after all
    xdotool({"keyup", "Control_L"});
    EXPECT_TRUE(talvex_->waitForLine("Recording cancelled (shortcut pressed).")) << talvex_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(talvex_->printed("Finalizing transcript"));
    EXPECT_FALSE(talvex_->printed("Inserted: "));
    EXPECT_FALSE(std::filesystem::exists(home_ / ".talvex" / "history.json"));
}

// Figures, run by hand (never asserted):
//   scripts/with-desktop.sh build-test/dictation_e2e_tests --gtest_also_run_disabled_tests
//   --gtest_filter='*LatencyFigure*'
// Time from releasing the hotkey to the text being in the field, median of 10
// dictations of goforward.raw, with local formatting and with the mock answering at once.
TEST_F(Dictation, DISABLED_LatencyFigure) {
    auto measure = [&](const std::string& expected) {
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            app_->setText("line", "");
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            xdotool({"keydown", "Control_L"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            mic_->enqueue(readRawSamples(kGoForward));
            mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
            if (!mic_->waitUntilWritten(20.0)) break;
            const auto released = std::chrono::steady_clock::now();
            xdotool({"keyup", "Control_L"});
            if (!processEventsUntil([&] { return app_->text("line") == QString::fromStdString(expected); }, 10000)) {
                ADD_FAILURE() << "not inserted: " << app_->text("line").toStdString() << "\n" << talvex_->output();
                break;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count());
        }
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? -1.0 : ms[ms.size() / 2];
    };
    start();
    const double local = measure("Go forward ten meters.");
    talvex_.reset();
    // The same with the microphone opened only at the hold start, as before
    // the key-down capture: the cost of draining the stream at the release.
    writeConfig({{"captureFromKeyDown", false}});
    start();
    const double holdStartOnly = measure("Go forward ten meters.");
    talvex_.reset();
    writeConfig(json::object());
    mock().setFallback(MockReply::withTranscript("Go forward ten meters."));
    start({{"GEMINI_API_KEY", "k"}, {"TALVEX_GEMINI_BASE_URL", mock().baseURL()}});
    const double withModel = measure("Go forward ten meters.");
    std::cout << "release -> text, median of 10: local formatting " << local << " ms (microphone from the hold start: "
              << holdStartOnly << " ms), model mock " << withModel << " ms" << std::endl;
}
