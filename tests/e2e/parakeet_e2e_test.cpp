// Parakeet end to end: the real program on the headless desktop with the
// real server script and the stand-in recogniser module (it answers "stand in
// heard speech" for any sound), speech in the virtual microphone, the hotkey
// pressed with XTest, and a loopback download host for the installer.
#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "ParakeetStandIn.h"
#include "RunProcess.h"
#include "TalvexProcess.h"

#include "../integration/audio/MicFeeder.h"
#include "../unit/audio/SpeechTestData.h"
#include "../integration/insertion/TestAppDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace talvex::testing;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// The same recording is played into the virtual microphone for every dictation in this file.
const std::string kGoForward = speechTestFile("goforward.raw");
// This folder name is used in three places: as the top-level directory inside the served archive,
// in the requested download path, and in the install location checked under .talvex/parakeet. All
// three must agree.
const std::string kModelFolder = "sherpa-onnx-nemo-parakeet-ctc-0.11b-en";

// This is a fatal assertion inside a void helper. On failure it marks the test failed but only
// returns from this helper, so the caller's next step still runs.
void xdotool(const std::vector<std::string>& args) {
    const auto r = runProcess("/usr/bin/xdotool", args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
}

// Each test gets a fresh home under /tmp and a virtual microphone feeder. It also gets a test
// application whose "line" field is focused before the program starts, so inserted text lands in
// that field.
class ParakeetDictation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/talvex-pk-e2e.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        fs::create_directories(home_ / ".talvex");
        mic_ = std::make_unique<MicFeeder>();
        ASSERT_TRUE(mic_->ok());
        app_ = std::make_unique<TestAppDriver>();
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(app_->focus("line"));
    }
    // The program is stopped first, while the application it inserts into and the microphone it
    // reads still exist. The home directory is removed last.
    void TearDown() override {
        talvex_.reset();
        app_.reset();
        mic_.reset();
        fs::remove_all(home_);
    }
    // Every test in this file calls this before start(); the stream truncates, so the whole
    // configuration is replaced each time.
    void writeConfig(const json& config) { std::ofstream(home_ / ".talvex" / "config.json") << config.dump(); }
    // Parsing with exceptions off gives a discarded value instead of throwing when the file is
    // missing or malformed.
    json readConfig() { return json::parse(std::ifstream(home_ / ".talvex" / "config.json"), nullptr, false); }
    void start(std::map<std::string, std::string> env = {}) {
        env["PYTHONPATH"] = parakeetStandInDir().string();
        env["PYTHONDONTWRITEBYTECODE"] = "1";
        talvex_ = std::make_unique<Talvex>(home_, env);
        ASSERT_TRUE(talvex_->waitForLine("Listening for hotkey")) << talvex_->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Left Control is held until the program logs "Recording (". Then the speech and a trailing
    // 8000 zero samples (half a second at 16 kHz) are queued, and the key is released only once
    // the feeder reports everything written or 20 s pass.
    void dictate() {
        xdotool({"keydown", "Control_L"});
        const bool recording = talvex_->waitForLine("Recording (", 10000).has_value();
        // The key is released before the fatal assertion returns, so a failed start does not leave
        // Left Control held down on the desktop.
        if (!recording) xdotool({"keyup", "Control_L"});
        ASSERT_TRUE(recording) << talvex_->output();
        mic_->enqueue(readRawSamples(kGoForward));
        mic_->enqueue(std::vector<std::int16_t>(16000 / 2, 0));
        const bool written = mic_->waitUntilWritten(20.0);
        // The key is released whether or not the samples were written, before the assertion below
        // can return.
        xdotool({"keyup", "Control_L"});
        ASSERT_TRUE(written) << "nothing recorded from the microphone\n" << talvex_->output();
    }
    // This returns a null json when history.json does not exist yet, which is why callers test
    // is_array before looking at the size.
    json history() {
        std::ifstream in(home_ / ".talvex" / "history.json");
        return in ? json::parse(in, nullptr, false) : json();
    }

    fs::path home_;
    std::unique_ptr<MicFeeder> mic_;
    std::unique_ptr<TestAppDriver> app_;
    std::unique_ptr<Talvex> talvex_;
};

}  // namespace

TEST_F(ParakeetDictation, ParakeetInsertsTheLocalServersText) {
    StandInModel model{home_ / "models/parakeet"};
    writeConfig({{"transcriptionBackend", "parakeet"},
                 {"parakeetBinaryPath", model.binary.string()},
                 {"parakeetModelPath", model.model.string()}});
    start();
    dictate();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 30000)) << talvex_->output();
    // The field is polled for up to 5 s while events are processed, because the log line and the
    // field's contents need not change at the same moment.
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Stand in heard speech."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[HUD] Parakeet: Local AI\u2026")) << talvex_->output();
    const json h = history();
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["model"], "Parakeet");
}

// No binary or model path is configured, so the first dictation triggers setup from the loopback
// host instead of a transcription. Only the dictation after setup is transcribed.
TEST_F(ParakeetDictation, WithoutAnInstallationTheInstallerRunsThenTheNextDictationIsTranscribed) {
    // The download host serves a small model archive.
    const fs::path work = home_ / "archive-src";
    StandInModel content{work / kModelFolder};
    const fs::path archive = home_ / "model.tar.bz2";
    ASSERT_EQ(runProcess("/usr/bin/tar", {"-cjf", archive.string(), "-C", work.string(), kModelFolder}).exitStatus, 0);
    std::ifstream in(archive, std::ios::binary);
    LoopbackHttpServer::Reply reply;
    reply.body.assign(std::istreambuf_iterator<char>(in), {});
    reply.contentType = "application/octet-stream";
    LoopbackHttpServer host;
    // This is the path the program is expected to request below TALVEX_PARAKEET_DOWNLOAD_BASE_URL;
    // any other path gets no reply from this route.
    host.route("GET", "/k2-fsa/sherpa-onnx/releases/download/asr-models/" + kModelFolder + ".tar.bz2", reply);
    std::string base = host.url("");
    if (base.ends_with("/")) base.pop_back();

    writeConfig({{"transcriptionBackend", "parakeet"}});
    start({{"TALVEX_PARAKEET_DOWNLOAD_BASE_URL", base}});
    // This dictation only starts setup. The checks below confirm that nothing was inserted and
    // that the field stays empty.
    dictate();
    ASSERT_TRUE(talvex_->waitForLine("[HUD] Parakeet: Setting up\u2026", 30000)) << talvex_->output();
    ASSERT_TRUE(talvex_->waitForLine("[HUD] Parakeet Ready \u2014 press hotkey to dictate", 60000)) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[HUD] Parakeet: Checking Python\u2026")) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[HUD] Parakeet: Extracting model\u2026")) << talvex_->output();
    EXPECT_FALSE(talvex_->printed("Inserted: "));
    EXPECT_EQ(app_->text("line").toStdString(), "");
    const fs::path installed = home_ / ".talvex/parakeet" / kModelFolder;
    // The configuration is polled rather than read once, so the new model path may be saved after
    // the Ready line appears.
    EXPECT_TRUE(processEventsUntil([&] { return readConfig().value("parakeetModelPath", "") ==
                                                (installed / "model.int8.onnx").string(); }, 5000))
        << readConfig().dump();

    dictate();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 30000)) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "Stand in heard speech."; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
}

// closedPort gives a loopback port with nothing listening, so the model download fails. The setup
// failure reaches the HUD, nothing is inserted, and no history entry is written.
TEST_F(ParakeetDictation, WithoutAnInstallationAndNoDownloadNothingIsInserted) {
    writeConfig({{"transcriptionBackend", "parakeet"}});
    start({{"TALVEX_PARAKEET_DOWNLOAD_BASE_URL", "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort())}});
    dictate();
    ASSERT_TRUE(talvex_->waitForLine("[HUD] Parakeet setup failed: Model download failed: ", 60000)) << talvex_->output();
    EXPECT_FALSE(talvex_->printed("Inserted: "));
    EXPECT_EQ(app_->text("line").toStdString(), "");
    // This passes both when there is no history file (null) and when it holds an empty array.
    EXPECT_FALSE(history().is_array() && !history().empty()) << history().dump();
}

// The configuration asks for Gemini but holds no key, so Parakeet transcribes instead. Its text
// arrives lowercase and without a full stop, unlike the direct Parakeet test, and the history
// label names the fallback.
TEST_F(ParakeetDictation, GeminiWithoutAKeyFallsBackToParakeet) {
    StandInModel model{home_ / "models/parakeet"};
    writeConfig({{"transcriptionBackend", "gemini"},
                 {"parakeetBinaryPath", model.binary.string()},
                 {"parakeetModelPath", model.model.string()}});
    start();
    dictate();
    ASSERT_TRUE(talvex_->waitForLine("Inserted: ", 30000)) << talvex_->output();
    EXPECT_TRUE(talvex_->printed("[Gemini\u2192Parakeet] Parakeet fallback succeeded")) << talvex_->output();
    EXPECT_TRUE(processEventsUntil([&] { return app_->text("line") == "stand in heard speech"; }, 5000))
        << app_->text("line").toStdString() << "\n" << talvex_->output();
    const json h = history();
    ASSERT_TRUE(h.is_array() && h.size() == 1) << h.dump();
    EXPECT_EQ(h[0]["model"], "Parakeet (Gemini fallback)");
}
