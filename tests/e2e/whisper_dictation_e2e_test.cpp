// Dictation end to end with the two Whisper backends: the real program on the
// headless desktop, speech played into the virtual microphone, the hotkey held
// with XTest; OpenAI answered by a loopback stand-in (the key in the desktop's
// keyring), whisper.cpp running the generated tiny model.
#include "config/KeychainStore.h"

#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "RunProcess.h"
#include "TalvexProcess.h"
#include "TinyWhisperModel.h"

#include "../integration/audio/MicFeeder.h"
#include "../integration/insertion/TestAppDriver.h"
#include "../unit/audio/SpeechTestData.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using nlohmann::json;

namespace {

const std::string kGoForward = speechTestFile("goforward.raw");

// Runs xdotool and requires exit status 0. A failed gtest ASSERT here returns only from this
// helper, so the calling test goes on but is marked failed.
void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

// Each test gets its own temporary home, a fresh virtual microphone and the test application with
// its "line" field focused. service_ is a new UUID-based keychain service for every fixture
// instance, so a key saved by one test is never read by another and is removed in TearDown.
class WhisperDictation : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.path / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
        app_ = std::make_unique<TestAppDriver>();
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
    }
    // The program is stopped before the application and microphone it uses are torn down.
    void TearDown() override {
        talvex_.reset();
        app_.reset();
        mic_.reset();
        // Any std::exception from removing the key is swallowed, so tests that never saved a key
        // still tear down normally.
        try {
            talvex::KeychainStore::remove(service_, talvex::kOpenAIKeychainAccount);
        } catch (const std::exception&) {
        }
    }
    // Takes the config by value so the keychain service and the disabled confidence guard can be
    // added to every test's settings before the file is written.
    void writeConfig(json config) {
        config["keychainService"] = service_;
        config["enableConfidenceGuard"] = false;  // noise from the tiny model may come fast
        std::ofstream(home_.path / ".talvex" / "config.json") << config.dump();
    }
    void start(const std::map<std::string, std::string>& env = {}) {
        talvex_ = std::make_unique<Talvex>(home_.path, env);
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Holds Left Control for the whole utterance. 16000 / 2 zero samples is 8000 samples, half a
    // second of silence after the speech.
    void dictate(const std::vector<std::int16_t>& speech) {
        xdotool({"keydown", "Control_L"});
        const bool recording = talvex_->waitForLine("Recording (", 10000).has_value();
        // Releases Control before the assertion fails, so a missing recording does not leave the
        // key held for later tests.
        if (!recording) xdotool({"keyup", "Control_L"});
        ASSERT_TRUE(recording) << talvex_->output();
        mic_->enqueue(speech);
        mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
        const bool written = mic_->waitUntilWritten(20.0);
        // Control is released whether or not the audio was written, and only then is the write
        // checked.
        xdotool({"keyup", "Control_L"});
        ASSERT_TRUE(written) << "nothing recorded from the microphone\n" << talvex_->output();
    }
    json history() {
        std::ifstream in(home_.path / ".talvex" / "history.json");
        return in ? json::parse(in, nullptr, false) : json();
    }

    TempDir home_{"talvex-whisper-e2e"};
    const std::string service_ = "talvex-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<Talvex> talvex_;
};

}  // namespace

TEST_F(WhisperDictation, OpenAIWhisperInsertsTheApiTextLabelledWhisper) {
    LoopbackHttpServer server;
    server.route("POST", "/v1/audio/transcriptions", LoopbackHttpServer::Reply::text("meet me at noon\n"));
    talvex::KeychainStore::save("sk-e2e-key", service_, talvex::kOpenAIKeychainAccount);
    writeConfig({{"transcriptionBackend", "openai_whisper"}, {"languageHint", "en-US"}});
    start({{"TALVEX_OPENAI_BASE_URL", server.url("")}});
    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 30000)) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Meet me at noon."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    // Exactly one request: one dictation makes one API call.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.header("authorization"), "Bearer sk-e2e-key");
    ASSERT_FALSE(request.parts.empty());
    // The recording itself: two and a half seconds, compressed or not.
    EXPECT_EQ(request.parts.back().name, "file");
    // The last multipart part must be the audio file, and more than 8000 bytes rules out an empty
    // or truncated upload.
    EXPECT_GT(request.parts.back().content.size(), 8000u);
    const json h = history();
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["model"], "OpenAI Whisper");
    // The API key must not leak into the program's output.
    EXPECT_EQ(talvex_->output().find("sk-e2e-key"), std::string::npos);
}

TEST_F(WhisperDictation, OpenAIWhisperWithoutAKeyShowsKeyMissing) {
    writeConfig({{"transcriptionBackend", "openai_whisper"}});
    start();
    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("[HUD] OpenAI Key Missing", 20000)) << talvex_->output();
    // The half-second wait gives a late insertion time to appear before the field is checked as
    // empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(app_->text("line").toStdString(), "");
    EXPECT_FALSE(talvex_->printed("Inserted: "));
}

TEST_F(WhisperDictation, WhisperCppInsertsTheEnginesTextLabelledWhisperCpp) {
    writeConfig({{"transcriptionBackend", "on_device_whisper"},
                 {"offlineWhisperModelPath", tinyWhisperModel().string()}});
    start();
    dictate(readRawSamples(kGoForward));
    ASSERT_TRUE(talvex_->waitForLine("[HUD] whisper.cpp: Loading model\u2026", 20000)) << talvex_->output();
    // The long timeout allows for loading the model. Only a non-empty field is checked afterwards,
    // since the tiny model's text is not fixed.
    ASSERT_TRUE(talvex_->waitForLine("[whisper.cpp] Detected language: ", 120000)) << talvex_->output();
    const auto inserted = talvex_->waitForLine("Inserted: ", 30000);
    ASSERT_TRUE(inserted) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return !app_->text("line").isEmpty(); }, 5000)) << talvex_->output();
    const json h = history();
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["model"], "whisper.cpp");
}
