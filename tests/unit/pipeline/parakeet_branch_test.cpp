// The pipeline's Parakeet branches: the real local server (with the stand-in
// recogniser module) for the transcript, a scripted installer for set-up.
#include "pipeline/DictationPipeline.h"
#include "backends/parakeet/ParakeetServerClient.h"
#include "ParakeetStandIn.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace talvex;
namespace tt = talvex::testing;

namespace {

using tt::EnvScope;

// Acts as the Gemini formatter. The "Formatted: " prefix tells its output apart from local
// formatting, which capitalises and adds a full stop. It is its own history transformer and hands
// history text back unchanged.
class EchoFormatter : public DictationFormatter, public HistoryTextTransformer {
public:
    std::string transformDictatedText(const std::string& t, const FlowConfig&, const DictationContext&) override {
        return "Formatted: " + t;
    }
    HistoryTextTransformer& historyTransformer() override { return *this; }
    std::string transformHistoryText(const std::string& text, HistoryTransformMode) override { return text; }
};

// Holds one run's scripted inputs and records every effect the pipeline reports through the
// environment, so a test can compare them after run() returns.
struct PipelineRun {
    std::string live = "live words";
    std::shared_ptr<EchoFormatter> formatter;
    std::optional<ParakeetPaths> installation;
    std::optional<ParakeetInstallResult> installOutcome;  // none: the installer must not start
    std::function<std::string(const ParakeetPaths&, const std::filesystem::path&, double)> transcribe;

    std::vector<std::pair<std::string, SystemColor>> hud;
    std::vector<std::string> printed, logged, labels;
    std::vector<std::string> inserted;
    std::vector<ParakeetPaths> stored;
    int installs = 0, wakeWords = 0;
    // Guards only the hud list, because showHUD is the one recorder whose callback takes the lock.
    std::mutex m;

    // Each callback captures this, so the PipelineRun must outlive the pipeline it feeds.
    // Background, main-thread and delayed work all run inline at once, and the delay is ignored.
    // The whole job, installer included, has therefore finished when run() returns.
    DictationPipelineEnvironment env() {
        DictationPipelineEnvironment e;
        e.currentBestTranscript = [this] { return live; };
        // Both the current and the final transcript are the live text. This is what the
        // PocketSphinx fallback inserts, formatted as "Live words.".
        e.collectFinalTranscript = [this](double) { return live; };
        e.stopLiveStreamer = [] {};
        e.formatter = [this](const FlowConfig&) -> std::shared_ptr<DictationFormatter> { return formatter; };
        e.runInBackground = [](std::function<void()> f) { f(); };
        e.backupToHistory = [this](const std::string&, const std::string&, const std::string& model, std::int64_t,
                                   std::int64_t) {
            labels.push_back(model);
            return std::vector<DictationHistoryEntry>{};
        };
        e.onMain = [](std::function<void()> f) { if (f) f(); };
        e.onMainAfter = [](double, std::function<void()> f) { if (f) f(); };
        e.showHUD = [this](const std::string& msg, SystemColor c, std::optional<double>) {
            std::lock_guard lock(m);
            hud.emplace_back(msg, c);
        };
        e.print = [this](const std::string& l) { printed.push_back(l); };
        e.log = [this](const std::string& l) { logged.push_back(l); };
        e.startWakeWordIfEnabled = [this] { ++wakeWords; };
        e.performVoiceEdit = [](VoiceEditAction, const DictationContext&) {};
        e.executeWorkflow = [](const VoiceWorkflow&, const std::string&) {};
        e.insert = [this](const InsertionRequest& r) { inserted.push_back(r.text); };
        // Only a scripted transcribe replaces the environment's own parakeetTranscribe; without
        // one, the job goes to the real local server.
        if (transcribe) e.parakeetTranscribe = transcribe;
        e.parakeetInstallation = [this] { return installation; };
        // Counts each start and throws when no outcome is scripted, so an unexpected install fails
        // the test. Otherwise it reports two steps, which the tests expect as the HUD lines for
        // checking Python and downloading at 50%. It then completes with the scripted result
        // before returning.
        e.parakeetInstall = [this](std::function<void(const InstallStep&)> progress,
                                   std::function<void(const ParakeetInstallResult&)> done) {
            ++installs;
            if (!installOutcome) throw std::logic_error("the installer was not expected");
            progress(InstallStep{InstallStep::Kind::checkingPython});
            progress(InstallStep{InstallStep::Kind::downloadingModel, 0.5});
            done(*installOutcome);
        };
        e.storeParakeetPaths = [this](const ParakeetPaths& p) { stored.push_back(p); };
        return e;
    }
    [[nodiscard]] std::vector<std::string> hudTexts() const {
        std::vector<std::string> out;
        for (const auto& [t, c] : hud) out.push_back(t);
        return out;
    }
};

// Members are built in declaration order. The temp dir comes first, then the model made by
// tt::StandInModel inside it, then the environment. The environment puts parakeetStandInDir on
// PYTHONPATH, stops bytecode files and uses the temp dir as home.
class ParakeetBranchTest : public ::testing::Test {
protected:
    tt::TempDir dir{"talvex-pk-branch"};
    tt::StandInModel model{dir.path / "model"};
    // A test home: the interpreters the local server looks at are this computer's system ones.
    EnvScope env{{{"PYTHONPATH", tt::parakeetStandInDir().string()},
                  {"PYTHONDONTWRITEBYTECODE", "1"},
                  {"HOME", dir.path.string()}}};

    // Builds a job whose recording carries the answer the local server is to return. With
    // configured false, the Parakeet paths stay at their defaults, so the pipeline must find or
    // install an installation. The counter gives each job its own file name, so jobs in one test
    // never share a recording.
    DictationJob job(TranscriptionBackend backend, const std::string& answer, bool configured = true,
                     const std::string& extension = ".wav") {
        DictationJob j;
        j.audioURL = dir.path / ("rec" + std::to_string(counter_++) + extension);
        tt::writeAnswerWav(j.audioURL, answer);
        j.config = FlowConfig::defaults();
        j.config.transcriptionBackend = backend;
        if (configured) {
            j.config.parakeetBinaryPath = model.binary.string();
            j.config.parakeetModelPath = model.model.string();
        }
        j.context.appName = "Editor";
        j.stopTime = std::chrono::steady_clock::now();
        j.audioDuration = 3.0;
        return j;
    }

private:
    int counter_ = 0;
};

TEST_F(ParakeetBranchTest, ParakeetTranscribesTheRecordingThroughTheLocalServer) {
    PipelineRun r;
    DictationPipeline(r.env()).run(job(TranscriptionBackend::parakeet, "hello from the local model"));
    // The Parakeet words are formatted locally: "hello from the local model" gains a capital and a
    // full stop. On failure, the last HUD text is shown.
    EXPECT_EQ(r.inserted, (std::vector<std::string>{"Hello from the local model."})) << r.hudTexts().back();
    EXPECT_EQ(r.labels, (std::vector<std::string>{"Parakeet"}));
    ASSERT_FALSE(r.hud.empty());
    EXPECT_EQ(r.hud.front(), std::make_pair(std::string("Parakeet: Local AI\u2026"), SystemColor::purple));

    // parakeet_gemini: Gemini formats Parakeet's words.
    PipelineRun g;
    // With a formatter, the words go to it unchanged, the history label becomes the configured
    // Gemini model, and the first HUD line turns indigo.
    g.formatter = std::make_shared<EchoFormatter>();
    DictationPipeline(g.env()).run(job(TranscriptionBackend::parakeetGemini, "second take"));
    EXPECT_EQ(g.inserted, (std::vector<std::string>{"Formatted: second take"}));
    EXPECT_EQ(g.labels, (std::vector<std::string>{FlowConfig::defaults().geminiModel}));
    EXPECT_EQ(g.hud.front(), std::make_pair(std::string("Parakeet: Local AI\u2026"), SystemColor::indigo));

    // Without a key, parakeet_gemini's words are formatted locally.
    PipelineRun n;
    // No formatter stands for no Gemini key, which gives local formatting and the backend's
    // combined label.
    DictationPipeline(n.env()).run(job(TranscriptionBackend::parakeetGemini, "third take"));
    EXPECT_EQ(n.inserted, (std::vector<std::string>{"Third take."}));
    EXPECT_EQ(n.labels, (std::vector<std::string>{"Parakeet+Gemini"}));
}

TEST_F(ParakeetBranchTest, WithoutAnInstallationTheInstallerRunsAndTheDictationIsDropped) {
    // Runs once per installer outcome, each time with a fresh recorder. The job is unconfigured
    // and no earlier installation is scripted, so the installer starts once. Either way the
    // dictation is dropped, its recording deleted and wake word restarted, and only the success
    // stores paths.
    for (const bool succeeds : {true, false}) {
        PipelineRun r;
        // A result built from paths is a success; one built from a string carries the failure
        // message.
        if (succeeds) r.installOutcome = ParakeetInstallResult(ParakeetPaths{"/p/bin", "/p/model.int8.onnx"});
        else r.installOutcome = ParakeetInstallResult(std::string("Model download failed: offline"));
        auto j = job(TranscriptionBackend::parakeet, "never heard", false);
        DictationPipeline(r.env()).run(j);
        EXPECT_EQ(r.installs, 1);
        EXPECT_TRUE(r.inserted.empty());
        EXPECT_FALSE(std::filesystem::exists(j.audioURL));
        EXPECT_EQ(r.wakeWords, 1);
        const std::vector<std::string> expected = {
            "Parakeet: Setting up\u2026", "Parakeet: Checking Python\u2026", "Parakeet: Downloading model (50%)\u2026",
            succeeds ? "Parakeet Ready \u2014 press hotkey to dictate" : "Parakeet setup failed: Model download failed: offline"};
        EXPECT_EQ(r.hudTexts(), expected);
        EXPECT_EQ(r.hud.back().second, succeeds ? SystemColor::green : SystemColor::red);
        EXPECT_EQ(r.stored.size(), succeeds ? 1u : 0u);
        if (succeeds) {
            EXPECT_EQ(r.stored[0].modelPath, "/p/model.int8.onnx");
        }
    }
}

TEST_F(ParakeetBranchTest, AnEarlierInstallationIsUsedAndStored) {
    PipelineRun r;
    // An earlier installation is taken as is. Since installOutcome is unset, any install call
    // would throw.
    r.installation = ParakeetPaths{model.binary.string(), model.model.string()};
    DictationPipeline(r.env()).run(job(TranscriptionBackend::parakeet, "found it", false));
    EXPECT_EQ(r.installs, 0);
    EXPECT_EQ(r.inserted, (std::vector<std::string>{"Found it."}));
    ASSERT_EQ(r.stored.size(), 1u);
    EXPECT_EQ(r.stored[0].modelPath, model.model.string());
}

TEST_F(ParakeetBranchTest, AParakeetErrorEndsTheJobInRed) {
    PipelineRun r;
    // Checks that the pipeline asks for a 30 s timeout, then throws the server error. The message
    // then appears in print, in the log and in a red HUD line, each with its own prefix.
    r.transcribe = [](const ParakeetPaths&, const std::filesystem::path&, double timeout) -> std::string {
        EXPECT_EQ(timeout, 30);
        throw ParakeetServerError("Parakeet transcription timed out after 30 s");
    };
    DictationPipeline(r.env()).run(job(TranscriptionBackend::parakeet, "x"));
    EXPECT_TRUE(r.inserted.empty());
    EXPECT_EQ(r.printed, (std::vector<std::string>{"[Parakeet] transcription error: Parakeet transcription timed out after 30 s"}));
    EXPECT_EQ(r.logged, (std::vector<std::string>{"parakeet_error: Parakeet transcription timed out after 30 s"}));
    EXPECT_EQ(r.hud.back(), std::make_pair(std::string("Parakeet: Parakeet transcription timed out after 30 s"),
                                           SystemColor::red));
    EXPECT_EQ(r.wakeWords, 1);
}

// With no formatter, a Gemini or built-in job tries Parakeet first when its paths are set and the
// recording ends in .wav in either case. Parakeet's words are inserted as returned, while the
// PocketSphinx fallback formats the live words.
TEST_F(ParakeetBranchTest, LocalFallbackTriesParakeetFirstOnWavRecordings) {
    struct Case {
        std::string name;
        TranscriptionBackend backend;
        std::string answer;        // the stand-in's answer to the recording
        bool configured;
        std::string extension;
        std::string inserted, label, printedLine;
    };
    const std::vector<Case> cases = {
        {"answer", TranscriptionBackend::gemini, "parakeet words here", true, ".wav", "parakeet words here",
         "Parakeet (Gemini fallback)", "[Gemini\u2192Parakeet] Parakeet fallback succeeded"},
        {"built-in backend", TranscriptionBackend::appleBuiltIn, "parakeet words", true, ".WAV", "parakeet words",
         "Parakeet (Gemini fallback)", "[Gemini\u2192Parakeet] Parakeet fallback succeeded"},
        {"empty answer", TranscriptionBackend::gemini, "", true, ".wav", "Live words.", "PocketSphinx",
         "[Gemini\u2192Parakeet] Parakeet returned empty \u2014 PocketSphinx fallback"},
        {"error", TranscriptionBackend::gemini, "!exit", true, ".wav", "Live words.", "PocketSphinx",
         "[Gemini\u2192Parakeet] Parakeet fallback error: Parakeet server stopped during transcription"},
        {"not configured", TranscriptionBackend::gemini, "unused", false, ".wav", "Live words.", "PocketSphinx", ""},
        {"not a wav file", TranscriptionBackend::gemini, "unused", true, ".m4a", "Live words.", "PocketSphinx", ""},
    };
    for (const auto& c : cases) {
        PipelineRun r;
        DictationPipeline(r.env()).run(job(c.backend, c.answer, c.configured, c.extension));
        EXPECT_EQ(r.inserted, (std::vector<std::string>{c.inserted})) << c.name;
        EXPECT_EQ(r.labels, (std::vector<std::string>{c.label})) << c.name;
        // rfind at position 0 is a prefix test. When Parakeet is not tried, as in the last two
        // cases, no tagged line may be printed at all.
        const bool attempted = std::any_of(r.printed.begin(), r.printed.end(),
                                           [](const std::string& l) { return l.rfind("[Gemini\u2192Parakeet]", 0) == 0; });
        EXPECT_EQ(attempted, !c.printedLine.empty()) << c.name;
        if (!c.printedLine.empty()) {
            // This is a prefix match, so a line may carry more text after the expected start.
            EXPECT_TRUE(std::any_of(r.printed.begin(), r.printed.end(),
                                    [&](const std::string& l) { return l.rfind(c.printedLine, 0) == 0; }))
                << c.name;
        }
    }
}

}  // namespace
