// `talvex --transcribe FILE` with the OpenAI backend (against a loopback
// stand-in of the API, the key in the headless desktop's keyring) and the
// whisper.cpp backend (the generated tiny model): text, or the error a user
// can act on, never a crash.
#include "config/KeychainStore.h"

#include "LoopbackHttpServer.h"
#include "OnboardingDone.h"
#include "RunProcess.h"
#include "TinyWhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QUuid>

#include <filesystem>
#include <fstream>

namespace talvex {
namespace {

using ::testing::HasSubstr;
using Server = testing::LoopbackHttpServer;

// Each test gets its own temporary HOME and its own keychain service name, so runs never share
// config files or keyring entries.
class WhisperCommandLine : public ::testing::Test {
protected:
    testing::TempDir home{"talvex-whisper-cli"};
    // A fresh UUID per fixture keeps the keyring entry unique, so parallel or earlier runs cannot
    // leave a key this test would read.
    const std::string service = "talvex-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();

    // Runs before each test, so the binary finds onboarding already marked as done in the
    // temporary home.
    void SetUp() override { testing::markOnboardingCompleted(home.path); }
    // Only one test saves a key, so removal errors are swallowed to keep cleanup from failing the
    // others.
    void TearDown() override {
        try {
            KeychainStore::remove(service, kOpenAIKeychainAccount);
        } catch (const std::exception&) {
        }
    }
    // Writes HOME/.talvex/config.json and always adds this fixture's keychain service, so the
    // binary looks up the key under the test's unique entry.
    void configure(nlohmann::json config) {
        config["keychainService"] = service;
        std::filesystem::create_directories(home.path / ".talvex");
        std::ofstream(home.path / ".talvex" / "config.json") << config.dump();
    }
    testing::ProcessResult transcribe(const std::filesystem::path& file,
                                      std::map<std::string, std::string> env = {}) {
        // HOME is forced last, overriding any HOME a caller passed, so the binary reads only the
        // fixture's config.
        env["HOME"] = home.path.string();
        // The binary runs under timeout with a 240-second limit, so a hang ends as a failed exit
        // status rather than a stuck test.
        return testing::runProcess("/usr/bin/timeout", {"240", TALVEX_BINARY, "--transcribe", file.string()}, env, "",
                                   {"GEMINI_API_KEY"});
    }
};

TEST_F(WhisperCommandLine, OpenAIWithoutAKeyNamesTheSetting) {
    configure({{"transcriptionBackend", "openai_whisper"}});
    const auto r = transcribe(testing::writeToneWav(home.path / "a.wav", 0.5));
    EXPECT_EQ(r.exitStatus, 1);
    // The whole stderr line is compared, including the Unicode dash and arrow, so any wording
    // change fails this test.
    EXPECT_EQ(r.err, "Fatal error: Gemini transcription failed: OpenAI API key \u2014 add it in Settings \u2192 General\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(WhisperCommandLine, OpenAIPrintsTheTranscriptOrTheHttpError) {
    const std::string key = "sk-cli-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    KeychainStore::save(key, service, kOpenAIKeychainAccount);
    // languageHint "en-GB" is expected to reach the API as "en" (checked below), showing the
    // region suffix is dropped.
    configure({{"transcriptionBackend", "openai_whisper"}, {"languageHint", "en-GB"}});
    Server server;
    server.route("POST", "/v1/audio/transcriptions", Server::Reply::text("Meet me at noon.\n"));
    const auto wav = testing::writeToneWav(home.path / "clip.wav", 0.5);
    // The environment variable points the OpenAI client at the loopback server instead of the real
    // API.
    auto r = transcribe(wav, {{"TALVEX_OPENAI_BASE_URL", server.url("")}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Meet me at noon.\n");
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.header("authorization"), "Bearer " + key);
    // The multipart body must have exactly four parts: index 2 carries the language and index 3
    // the audio with its original file name.
    ASSERT_EQ(request.parts.size(), 4u);
    EXPECT_EQ(request.parts[2].name, "language");
    EXPECT_EQ(request.parts[2].content, "en");
    EXPECT_EQ(request.parts[3].filename, "clip.wav");

    const std::string body = R"({"error":{"message":"Incorrect API key provided"}})";
    // Re-routing the same path swaps the reply, so the second run sees a 401 with a JSON error
    // body.
    server.route("POST", "/v1/audio/transcriptions", Server::Reply::json(body, 401));
    r = transcribe(wav, {{"TALVEX_OPENAI_BASE_URL", server.url("")}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Fatal error: HTTP 401: " + body + "\n");
    // Neither stream may echo the saved API key, even when the request fails.
    EXPECT_THAT(r.err + r.out, ::testing::Not(HasSubstr(key)));
}

TEST_F(WhisperCommandLine, WhisperCppTranscribesWithTheChosenModelFile) {
    configure({{"transcriptionBackend", "on_device_whisper"},
               {"offlineWhisperModelPath", testing::tinyWhisperModel().string()}});
    // The 1.0 passed here is twice the 0.5 used by the other tests.
    const auto r = transcribe(testing::writeToneWav(home.path / "a.wav", 1.0));
    // Random weights: some text (noise) or nothing heard; never a crash.
    EXPECT_TRUE(r.exitStatus == 0) << r.exitStatus << " " << r.err;
    // Passes when stdout has text or stderr reports no speech; both mean the model loaded and ran.
    EXPECT_TRUE(!r.out.empty() || r.err.find("No speech detected in file.") != std::string::npos) << r.err;
}

TEST_F(WhisperCommandLine, WhisperCppErrorsAreClear) {
    const std::string good = testing::readBytes(testing::tinyWhisperModel());
    // Keeps the first third of the model, e.g. 300 bytes become 100, so the file exists but is
    // truncated.
    testing::writeBytes(home.path / "cut.bin", good.substr(0, good.size() / 3));
    const auto wav = testing::writeToneWav(home.path / "a.wav", 0.5);
    const struct {
        const char* what;
        nlohmann::json config;
        const char* expected;
    } cases[] = {
        {"cut model", {{"offlineWhisperModelPath", (home.path / "cut.bin").string()}},
         "The whisper.cpp model file cut.bin is damaged or incomplete"},
        {"missing chosen model", {{"offlineWhisperModelPath", (home.path / "none.bin").string()}}, "does not exist"},
        // No model downloaded and the model host unreachable (a closed port).
        {"no model, no host", nlohmann::json::object(), "Fatal error: "},
    };
    for (const auto& c : cases) {
        auto config = c.config;
        config["transcriptionBackend"] = "on_device_whisper";
        configure(config);
        // Every case gets a closed port as the download host, so any model download fails at once
        // instead of reaching the network.
        const auto r = transcribe(wav, {{"TALVEX_WHISPER_DOWNLOAD_BASE_URL",
                                         "http://127.0.0.1:" + std::to_string(Server::closedPort())}});
        EXPECT_EQ(r.exitStatus, 1) << c.what << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.expected)) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
    // After all cases the default model file must be absent, so a failed download leaves no
    // partial file behind.
    EXPECT_FALSE(std::filesystem::exists(home.path / ".talvex" / "models" / "whisper" / "ggml-large-v3-turbo-q5_0.bin"));
}

}  // namespace
}  // namespace talvex
