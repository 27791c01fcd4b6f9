// `talvex --transcribe FILE` with the Parakeet backends: the real program,
// the real server script, the stand-in recogniser module.
#include "OnboardingDone.h"
#include "ParakeetStandIn.h"
#include "RunProcess.h"
#include "TempDir.h"
#include "gemini_mock/GeminiMock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace tt = talvex::testing;

class ParakeetCommandLine : public ::testing::Test {
protected:
    tt::TempDir home{"talvex-pk-cli"};
    void SetUp() override { tt::markOnboardingCompleted(home.path); }

    void configure(const nlohmann::json& config) {
        fs::create_directories(home.path / ".talvex");
        std::ofstream(home.path / ".talvex/config.json") << config.dump();
    }
    tt::ProcessResult transcribe(const fs::path& file, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{{"HOME", home.path.string()},
                                               {"PYTHONPATH", tt::parakeetStandInDir().string()},
                                               {"PYTHONDONTWRITEBYTECODE", "1"},
                                               {"TALVEX_GEMINI_BASE_URL", "http://127.0.0.1:9"}};
        for (auto& [k, v] : extra) env[k] = v;
        return tt::runProcess(TALVEX_BINARY, {"--transcribe", file.string()}, env, "", {"GEMINI_API_KEY"});
    }
    fs::path wav(const std::string& answer) {
        const auto path = home.path / "note.wav";
        tt::writeAnswerWav(path, answer);
        return path;
    }
};

TEST_F(ParakeetCommandLine, ConfiguredPathsGiveTheServersText) {
    tt::StandInModel model{home.path / "models/pk"};
    for (const char* backend : {"parakeet", "parakeet_gemini"}) {
        configure({{"transcriptionBackend", backend},
                   {"parakeetBinaryPath", model.binary.string()},
                   {"parakeetModelPath", model.model.string()}});
        const auto r = transcribe(wav("Words from the \"local\" model, caf\u00e9."));
        EXPECT_EQ(r.exitStatus, 0) << backend << ": " << r.err;
        EXPECT_EQ(r.out, "Words from the \"local\" model, caf\u00e9.\n") << backend;
    }
}

TEST_F(ParakeetCommandLine, OtherAudioFormatsAreDecodedToWavForTheServer) {
    tt::StandInModel model{home.path / "models/pk"};
    configure({{"transcriptionBackend", "parakeet"},
               {"parakeetBinaryPath", model.binary.string()},
               {"parakeetModelPath", model.model.string()}});
    const auto source = wav("Read from an AIFF file.");
    const auto aiff = home.path / "note.aiff";
    ASSERT_EQ(tt::runProcess("/usr/bin/sox", {source.string(), aiff.string()}).exitStatus, 0);
    // A session whose runtime folder has no temporary folder of Talvex's yet.
    const auto runtime = home.path / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const auto r = transcribe(aiff, {{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Read from an AIFF file.\n");
    // The temporary WAV is gone.
    for (const auto& entry : fs::recursive_directory_iterator(home.path))
        EXPECT_EQ(entry.path().filename().string().rfind("talvex_parakeet_", 0), std::string::npos) << entry.path();
}

TEST_F(ParakeetCommandLine, ParakeetGeminiFormatsWithTheKey) {
    tt::StandInModel model{home.path / "models/pk"};
    configure({{"transcriptionBackend", "parakeet_gemini"},
               {"parakeetBinaryPath", model.binary.string()},
               {"parakeetModelPath", model.model.string()}});
    tt::GeminiMock mock;
    mock.setFallback(tt::MockReply::withTranscript("Formatted by the model."));
    const auto r = transcribe(wav("raw parakeet words"), {{"GEMINI_API_KEY", "test-key"}, {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Formatted by the model.\n");
    ASSERT_FALSE(mock.requests().empty());
    EXPECT_NE(mock.requests().back().body.find("raw parakeet words"), std::string::npos);
}

TEST_F(ParakeetCommandLine, AnEarlierInstallationIsFoundAndTheErrorsAreThePartsOwn) {
    configure({{"transcriptionBackend", "parakeet"}});
    const auto note = wav("Found the installation.");
    // Nothing installed: not configured, and no installer runs.
    auto r = transcribe(note);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "Fatal error: Parakeet local ASR is not configured. Go to Settings -> Advanced to download and set paths.\n");
    EXPECT_FALSE(fs::exists(home.path / ".talvex/parakeet"));

    tt::StandInModel installed{home.path / ".talvex/parakeet/sherpa-onnx-nemo-parakeet-ctc-0.11b-en"};
    r = transcribe(note);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Found the installation.\n");
    // Found paths are not written back.
    const auto config = nlohmann::json::parse(std::ifstream(home.path / ".talvex/config.json"));
    EXPECT_FALSE(config.contains("parakeetModelPath") && !config["parakeetModelPath"].get<std::string>().empty());

    // The server's own load error reaches the user.
    configure({{"transcriptionBackend", "parakeet"},
               {"parakeetBinaryPath", installed.binary.string()},
               {"parakeetModelPath", installed.model.string()}});
    fs::remove(installed.tokens);
    r = transcribe(note);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Fatal error: tokens.txt not found at " + installed.tokens.string() + "\n");
}

}  // namespace
