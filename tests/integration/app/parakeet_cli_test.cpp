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
    // Runs before every test, so each `--transcribe` run starts in a home where onboarding is
    // already recorded as done.
    void SetUp() override { tt::markOnboardingCompleted(home.path); }

    // Writes the whole settings file anew on each call, so a later call replaces earlier keys
    // rather than merging with them; the directory is created first so the first write has
    // somewhere to go.
    void configure(const nlohmann::json& config) {
        fs::create_directories(home.path / ".talvex");
        std::ofstream(home.path / ".talvex/config.json") << config.dump();
    }
    // Entries in `extra` are merged over the defaults key by key, so a test can replace one
    // default, such as the language model's base URL, and keep the rest.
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

// Both backends must print the server's text unchanged; with no GEMINI_API_KEY set,
// `parakeet_gemini` still gives the raw text, and the quotes and the accented letter check that
// nothing is escaped or mangled on the way.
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
    // Stops the test here, because the later steps would otherwise run on a file that does not
    // exist.
    ASSERT_EQ(tt::runProcess("/usr/bin/sox", {source.string(), aiff.string()}).exitStatus, 0);
    // A session whose runtime folder has no temporary folder of Talvex's yet.
    const auto runtime = home.path / "run";
    fs::create_directories(runtime);
    // Owner-only access (0700) and no `talvex` subfolder yet, so the program has to create its own
    // temporary folder inside this runtime directory.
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
    // The mock's URL replaces the loopback default, and the key turns on the formatting step, so
    // the printed line is the mock's reply, not the recogniser's words.
    const auto r = transcribe(wav("raw parakeet words"), {{"GEMINI_API_KEY", "test-key"}, {"TALVEX_GEMINI_BASE_URL", mock.baseURL()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Formatted by the model.\n");
    // Asserted first, because calling `back()` on an empty list would be undefined.
    ASSERT_FALSE(mock.requests().empty());
    // The raw recogniser text must appear in the request, showing that it is the server's output
    // that gets sent for formatting.
    EXPECT_NE(mock.requests().back().body.find("raw parakeet words"), std::string::npos);
}

TEST_F(ParakeetCommandLine, AnEarlierInstallationIsFoundAndTheErrorsAreThePartsOwn) {
    configure({{"transcriptionBackend", "parakeet"}});
    const auto note = wav("Found the installation.");
    // Nothing installed: not configured, and no installer runs.
    auto r = transcribe(note);
    // With no paths configured and nothing under `.talvex/parakeet`, the run fails with this exact
    // message, and the folder is still absent afterwards, so no installer ran.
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
    // Passes when the key is absent or empty, so the found location only counts if it was not
    // saved into the settings.
    EXPECT_FALSE(config.contains("parakeetModelPath") && !config["parakeetModelPath"].get<std::string>().empty());

    // The server's own load error reaches the user.
    configure({{"transcriptionBackend", "parakeet"},
               {"parakeetBinaryPath", installed.binary.string()},
               {"parakeetModelPath", installed.model.string()}});
    // Without the tokens file the server cannot load, and the exact stderr line checks that its
    // own message is passed through with the prefix `Fatal error: `.
    fs::remove(installed.tokens);
    r = transcribe(note);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Fatal error: tokens.txt not found at " + installed.tokens.string() + "\n");
}

// Ended by SIGTERM or SIGINT while the server loads, the command leaves
// neither the video's extracted sound track nor the WAV made for the server.
TEST_F(ParakeetCommandLine, ASignalDuringTheTranscriptionLeavesNoTemporaryFiles) {
    tt::StandInModel model{home.path / "models/pk"};
    configure({{"transcriptionBackend", "parakeet"},
               {"parakeetBinaryPath", model.binary.string()},
               {"parakeetModelPath", model.model.string()}});
    const auto video = home.path / "clip.mp4";
    // Builds a one-second black 64x64 video whose sound track is the note; `-shortest` ends the
    // file with the shorter stream, so the program has to extract the track before the server can
    // read it.
    const auto made = tt::runProcess("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                                         "color=c=black:s=64x64:d=1", "-i", wav("Never heard.").string(),
                                                         "-shortest", "-c:v", "libx264", "-c:a", "aac", video.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const fs::path runtime = home.path / "run";
    const fs::path temp = runtime / "talvex";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // The signal comes once the server's WAV exists, the extracted track before it.
    const std::string script =
        "\"$0\" --transcribe \"$1\" & pid=$!; i=0; "
        "while [ $i -lt 300 ] && ! ls \"$2\"/talvex_parakeet_* >/dev/null 2>&1; do sleep 0.1; i=$((i+1)); done; "
        "ls \"$2\"; kill -$3 $pid; wait $pid; echo status=$?";
    // The script gets the binary as $0, the video as $1, the temporary folder as $2 and the signal
    // as $3; it polls up to 300 × 0.1 s = 30 s for the server's WAV, lists the folder, then
    // signals. The expected status is 128 plus the signal number (TERM 15 → 143, INT 2 → 130).
    for (const auto& [signal, status] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
        const auto r = tt::runProcess(
            "/bin/sh", {"-c", script, TALVEX_BINARY, video.string(), temp.string(), signal},
            {{"HOME", home.path.string()},
             {"XDG_RUNTIME_DIR", runtime.string()},
             {"PYTHONPATH", tt::parakeetStandInDir().string()},
             {"PYTHONDONTWRITEBYTECODE", "1"},
             {"STANDIN_LOAD_SECONDS", "4"}},
            "", {"GEMINI_API_KEY"});
        // The listing taken just before the kill must show the extracted track, so the
        // empty-folder check below really tests clean-up.
        EXPECT_NE(r.out.find("talvex_extract_"), std::string::npos) << signal << ": " << r.out << r.err;
        EXPECT_NE(r.out.find("status=" + std::to_string(status)), std::string::npos) << signal << ": " << r.out;
        for (const auto& entry : fs::directory_iterator(temp)) ADD_FAILURE() << signal << " left " << entry.path();
    }
}

// The service started the server (still loading its model, reading nothing);
// quitting on SIGTERM ends it rather than leaving it behind.
TEST_F(ParakeetCommandLine, TheServerEndsWithTheService) {
    tt::StandInModel model{home.path / "models/pk"};
    configure({{"transcriptionBackend", "parakeet"},
               {"parakeetBinaryPath", model.binary.string()},
               {"parakeetModelPath", model.model.string()}});
    // The server among the service's children, once it runs; then the service's end.
    const std::string script =
        "\"$0\" & pid=$!; i=0; server=; "
        "while [ $i -lt 150 ] && [ -z \"$server\" ]; do sleep 0.1; i=$((i+1)); "
        "  for k in $(cat /proc/$pid/task/*/children 2>/dev/null); do "
        "    grep -q nemo_asr_server /proc/$k/cmdline 2>/dev/null && server=$k; done; done; "
        "echo server=$server; kill -TERM $pid; wait $pid; echo status=$?; sleep 0.5; "
        "[ -n \"$server\" ] && kill -0 $server 2>/dev/null && echo alive=$server; true";
    // Started with no arguments, the binary runs as the service. The script scans the /proc
    // children of each of its threads for up to 150 × 0.1 s = 15 s to find the server, sends
    // SIGTERM, waits 0.5 s and probes the server with `kill -0`; the final `true` keeps the
    // script's own status at 0.
    const auto r = tt::runProcess("/bin/sh", {"-c", script, TALVEX_BINARY},
                                  {{"HOME", home.path.string()},
                                   {"PYTHONPATH", tt::parakeetStandInDir().string()},
                                   {"PYTHONDONTWRITEBYTECODE", "1"},
                                   {"STANDIN_LOAD_SECONDS", "60"}},
                                  "", {"GEMINI_API_KEY"});
    // An empty `server=` means no child was found in 15 s, so the absence of `alive=` would prove
    // nothing.
    EXPECT_EQ(r.out.find("server=\n"), std::string::npos) << "no server started: " << r.out;
    EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("alive="), std::string::npos) << r.out;
}

}  // namespace
