// The OpenAI and on-device Whisper branches of the dictation job: their HUD
// texts, failure path, labels, the detected language reaching formatting, and
// one dictation through the real whisper.cpp client on the generated model.
#include "pipeline/DictationPipeline.h"
#include "backends/openai/OpenAIWhisperClient.h"
#include "core/VantorError.h"

#include "TinyWhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace talvex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records each transcript with a copy of the FlowConfig it came with, under a lock. This lets a
// test see the language hint and mode the pipeline chose for formatting. Output gets the
// "Formatted: " prefix.
struct SeenFormatter : DictationFormatter, HistoryTextTransformer {
    std::mutex m;
    std::vector<std::pair<std::string, FlowConfig>> calls;
    std::string transformDictatedText(const std::string& transcript, const FlowConfig& config,
                                      const DictationContext&) override {
        std::lock_guard lock(m);
        calls.emplace_back(transcript, config);
        return "Formatted: " + transcript;
    }
    HistoryTextTransformer& historyTransformer() override { return *this; }
    std::string transformHistoryText(const std::string& text, HistoryTransformMode) override { return text; }
};

// Collects what a dictation job reports: printed lines, HUD texts without colours, history labels
// and insertions. A null formatter stands for no Gemini key.
struct Harness {
    std::shared_ptr<SeenFormatter> formatter;  // nullptr: no Gemini key
    std::vector<std::string> printed, hud, labels, inserted;
    int wakeWords = 0;

    // Background and main-thread work runs inline, so run() has finished the whole job when it
    // returns. Log lines are dropped.
    DictationPipelineEnvironment env() {
        DictationPipelineEnvironment e;
        // The live text is what the PocketSphinx fallback inserts, formatted as "Live words.".
        e.currentBestTranscript = [] { return std::string("live words"); };
        e.collectFinalTranscript = [](double) { return std::string("live words"); };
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
        e.showHUD = [this](const std::string& m, SystemColor, std::optional<double>) { hud.push_back(m); };
        e.print = [this](const std::string& l) { printed.push_back(l); };
        e.log = [](const std::string&) {};
        e.startWakeWordIfEnabled = [this] { ++wakeWords; };
        e.performVoiceEdit = [](VoiceEditAction, const DictationContext&) {};
        e.executeWorkflow = [](const VoiceWorkflow&, const std::string&) {};
        e.insert = [this](const InsertionRequest& r) { inserted.push_back(r.text); };
        return e;
    }
};

// Every job writes a 1 s tone to the same rec.wav in the given directory, so a later job
// overwrites an earlier recording. The confidence guard is off for all of them.
DictationJob jobFor(TranscriptionBackend backend, testing::TempDir& dir) {
    DictationJob job;
    job.audioURL = testing::writeToneWav(dir.path / "rec.wav", 1.0);
    job.config = FlowConfig::defaults();
    job.config.transcriptionBackend = backend;
    job.config.enableConfidenceGuard = false;
    job.context.appName = "Editor";
    job.stopTime = std::chrono::steady_clock::now();
    job.audioDuration = 1.0;
    return job;
}

TEST(OpenAIBranch, WithoutAKeyShowsKeyMissingAndInsertsNothing) {
    testing::TempDir dir("talvex-branch");
    Harness h;
    int calls = 0;
    auto env = h.env();
    // An empty key counts as no key. Only the "OpenAI Key Missing" line shows, the upload is never
    // called, the recording is deleted and wake word still restarts once.
    env.openAIKey = [](const FlowConfig&) { return std::string(); };
    env.openAITranscribe = [&](const std::filesystem::path&, const std::string&, const std::optional<std::string>&) {
        ++calls;
        return std::string("never");
    };
    auto job = jobFor(TranscriptionBackend::openAIWhisper, dir);
    DictationPipeline(env).run(job);
    EXPECT_THAT(h.hud, ElementsAre("OpenAI Key Missing"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(h.wakeWords, 1);
    EXPECT_TRUE(h.inserted.empty());
    EXPECT_FALSE(std::filesystem::exists(job.audioURL));
}

TEST(OpenAIBranch, TheUploadedTextIsFormattedAndLabelled) {
    testing::TempDir dir("talvex-branch");
    // Runs with and without a formatter. In both runs the key and the language hint reach the
    // upload unchanged, and the reply is trimmed of its surrounding spaces and newline first.
    for (const bool gemini : {true, false}) {
        Harness h;
        if (gemini) h.formatter = std::make_shared<SeenFormatter>();
        std::string keySeen;
        std::optional<std::string> hintSeen;
        auto env = h.env();
        env.openAIKey = [](const FlowConfig&) { return std::string("sk-abc"); };
        env.openAITranscribe = [&](const std::filesystem::path&, const std::string& key,
                                   const std::optional<std::string>& hint) {
            keySeen = key;
            hintSeen = hint;
            return std::string("  send the draft today \n");
        };
        auto job = jobFor(TranscriptionBackend::openAIWhisper, dir);
        job.config.languageHint = "hi-IN";
        DictationPipeline(env).run(job);
        EXPECT_EQ(keySeen, "sk-abc");
        // The hint reaches the upload as the config's languageHint string, region part included.
        EXPECT_EQ(hintSeen, std::optional<std::string>("hi-IN"));
        ASSERT_EQ(h.inserted.size(), 1u) << gemini;
        // With a formatter, the trimmed text goes to it and the label is the Gemini model. Without
        // one, local formatting capitalises and adds a full stop under the "OpenAI Whisper" label.
        if (gemini) {
            EXPECT_EQ(h.inserted[0], "Formatted: send the draft today");
            EXPECT_THAT(h.labels, ElementsAre(job.config.geminiModel));
        } else {
            EXPECT_EQ(h.inserted[0], "Send the draft today.");
            EXPECT_THAT(h.labels, ElementsAre("OpenAI Whisper"));
        }
    }
}

TEST(OpenAIBranch, AnUploadErrorTakesTheFailurePath) {
    testing::TempDir dir("talvex-branch");
    Harness h;
    auto env = h.env();
    env.openAIKey = [](const FlowConfig&) { return std::string("sk-abc"); };
    env.openAITranscribe = [](const std::filesystem::path&, const std::string&,
                              const std::optional<std::string>&) -> std::string {
        // The upload error's message is printed after "Transcription failed: " and is the only HUD
        // line, in the form hudMessage builds.
        throw OpenAIWhisperError(401, "HTTP 401: {\"error\":\"bad key\"}");
    };
    auto job = jobFor(TranscriptionBackend::openAIWhisper, dir);
    DictationPipeline(env).run(job);
    EXPECT_THAT(h.printed, Contains("Transcription failed: HTTP 401: {\"error\":\"bad key\"}"));
    EXPECT_THAT(h.hud, ElementsAre(hudMessage("HTTP 401: {\"error\":\"bad key\"}")));
    EXPECT_EQ(h.wakeWords, 1);
    EXPECT_TRUE(h.inserted.empty());
}

// The first HUD line says whether the model must load first. The engine here reports no language.
TEST(OnDeviceBranch, HudWordingFollowsWhetherTheModelIsLoaded) {
    testing::TempDir dir("talvex-branch");
    for (const bool loaded : {false, true}) {
        Harness h;
        auto env = h.env();
        env.onDeviceModelLoaded = [loaded](const FlowConfig&) { return loaded; };
        env.onDeviceTranscribe = [](const std::filesystem::path&, const FlowConfig&) {
            return TranscriptionOutput{"note the time", std::nullopt};
        };
        auto job = jobFor(TranscriptionBackend::onDeviceWhisper, dir);
        DictationPipeline(env).run(job);
        ASSERT_FALSE(h.hud.empty());
        EXPECT_EQ(h.hud[0], loaded ? "whisper.cpp: Transcribing\u2026" : "whisper.cpp: Loading model\u2026");
        ASSERT_EQ(h.inserted.size(), 1u);
        // No mode prompt: formatted locally, labelled with the engine's name.
        EXPECT_THAT(h.labels, ElementsAre("whisper.cpp"));
    }
}

// A detected code is printed with its language name and becomes the formatter's hint. Known codes
// take a region form, so hi becomes hi-IN, while the unknown qq keeps its code and shows as QQ.
// The job's english language mode is replaced by autoDetect for that call.
TEST(OnDeviceBranch, TheDetectedLanguageIsLoggedAndSetForFormatting) {
    testing::TempDir dir("talvex-branch");
    const struct {
        const char* code;
        const char* line;
        const char* hint;
    } cases[] = {
        {"hi", "[whisper.cpp] Detected language: hi (Hindi)", "hi-IN"},
        {"fr", "[whisper.cpp] Detected language: fr (French)", "fr-FR"},
        {"qq", "[whisper.cpp] Detected language: qq (QQ)", "qq"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.formatter = std::make_shared<SeenFormatter>();
        auto env = h.env();
        env.onDeviceModelLoaded = [](const FlowConfig&) { return true; };
        env.onDeviceTranscribe = [&](const std::filesystem::path&, const FlowConfig&) {
            return TranscriptionOutput{"namaste duniya", std::string(c.code)};
        };
        auto job = jobFor(TranscriptionBackend::onDeviceWhisper, dir);
        job.config.activeModeID = DictationMode::emailID;  // a mode prompt asks for formatting
        job.config.languageMode = LanguageMode::english;
        DictationPipeline(env).run(job);
        EXPECT_THAT(h.printed, Contains(c.line)) << c.code;
        ASSERT_EQ(h.formatter->calls.size(), 1u) << c.code;
        EXPECT_EQ(h.formatter->calls[0].second.languageHint, c.hint);
        EXPECT_EQ(h.formatter->calls[0].second.languageMode, LanguageMode::autoDetect);
        EXPECT_THAT(h.labels, ElementsAre(job.config.geminiModel));
    }
}

// A plain std::runtime_error from the engine takes the same failure path as an upload error: its
// what() is printed, nothing is inserted and wake word restarts.
TEST(OnDeviceBranch, AnEngineErrorTakesTheFailurePath) {
    testing::TempDir dir("talvex-branch");
    Harness h;
    auto env = h.env();
    env.onDeviceModelLoaded = [](const FlowConfig&) { return false; };
    env.onDeviceTranscribe = [](const std::filesystem::path&, const FlowConfig&) -> TranscriptionOutput {
        throw std::runtime_error("Model not available");
    };
    auto job = jobFor(TranscriptionBackend::onDeviceWhisper, dir);
    DictationPipeline(env).run(job);
    EXPECT_THAT(h.printed, Contains("Transcription failed: Model not available"));
    EXPECT_EQ(h.wakeWords, 1);
    EXPECT_TRUE(h.inserted.empty());
}

// With no formatter, a Gemini job tries whisper.cpp only when the fallback is on and a model is at
// hand. Whitespace-only text counts as empty. Both that and an engine error fall through to
// PocketSphinx with the live words, and the printed line names the cause.
TEST(OfflineWhisperFallback, TriesWhisperCppBeforeTheRecogniserWhenAModelIsAtHand) {
    testing::TempDir dir("talvex-branch");
    const struct {
        const char* what;
        bool enabled;
        bool atHand;
        std::function<TranscriptionOutput()> engine;
        const char* inserted;
        const char* label;
        const char* line;
    } cases[] = {
        {"used", true, true, [] { return TranscriptionOutput{"Go forward ten metres.", "en"}; }, "Go forward ten metres.",
         "whisper.cpp (Gemini fallback)", "[Gemini\u2192whisper.cpp] whisper.cpp fallback succeeded"},
        {"empty answer", true, true, [] { return TranscriptionOutput{"  ", std::nullopt}; }, "Live words.",
         "PocketSphinx", "[Gemini\u2192whisper.cpp] whisper.cpp returned empty \u2014 PocketSphinx fallback"},
        {"engine error", true, true, []() -> TranscriptionOutput { throw std::runtime_error("Model not available"); },
         "Live words.", "PocketSphinx",
         "[Gemini\u2192whisper.cpp] whisper.cpp fallback error: Model not available \u2014 PocketSphinx fallback"},
        {"no model at hand", true, false, [] { return TranscriptionOutput{"never", {}}; }, "Live words.",
         "PocketSphinx", nullptr},
        {"switched off", false, true, [] { return TranscriptionOutput{"never", {}}; }, "Live words.", "PocketSphinx",
         nullptr},
    };
    for (const auto& c : cases) {
        Harness h;  // no Gemini key: the local fallback runs
        auto env = h.env();
        int calls = 0;
        // Whether a model is at hand decides the attempt; the counter shows whether the engine was
        // called at all.
        env.onDeviceModelAtHand = [&](const FlowConfig&) { return c.atHand; };
        env.onDeviceTranscribe = [&](const std::filesystem::path&, const FlowConfig&) {
            ++calls;
            return c.engine();
        };
        auto job = jobFor(TranscriptionBackend::gemini, dir);
        job.config.enableOfflineWhisperFallback = c.enabled;
        DictationPipeline(env).run(job);
        ASSERT_EQ(h.inserted.size(), 1u) << c.what;
        EXPECT_EQ(h.inserted[0], c.inserted) << c.what;
        EXPECT_THAT(h.labels, ElementsAre(c.label)) << c.what;
        if (c.line) {
            EXPECT_THAT(h.printed, Contains(c.line)) << c.what;
        }
        // The engine is called once only when both conditions hold and never otherwise, even
        // though each case's engine would answer.
        EXPECT_EQ(calls, c.enabled && c.atHand ? 1 : 0) << c.what;
    }
}

// The real client (the shared instance) on the generated model named by
// offlineWhisperModelPath: noise in, some text and a language out, inserted.
TEST(OnDeviceBranch, DictatesThroughWhisperCppWithTheChosenModelFile) {
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    // No on-device callbacks are set here, so the environment's own defaults run the job. The
    // model path names the generated tiny model, and the tone must still yield some non-empty text
    // and a detected language.
    testing::TempDir dir("talvex-branch");
    Harness h;
    auto job = jobFor(TranscriptionBackend::onDeviceWhisper, dir);
    job.config.offlineWhisperModelPath = testing::tinyWhisperModel().string();
    DictationPipeline(h.env()).run(job);
    // On failure, the last printed line is shown to explain it.
    ASSERT_EQ(h.inserted.size(), 1u) << (h.printed.empty() ? "" : h.printed.back());
    EXPECT_FALSE(h.inserted[0].empty());
    EXPECT_THAT(h.printed, Contains(HasSubstr("[whisper.cpp] Detected language: ")));
    EXPECT_THAT(h.labels, ElementsAre("whisper.cpp"));
    // The job loads the shared client and leaves it loaded afterwards.
    EXPECT_TRUE(OnDeviceWhisperClient::shared().isLoaded());
}

}  // namespace
}  // namespace talvex
