/*
 * Runs DictationPipeline jobs against a Harness whose DictationPipelineEnvironment is a set of
 * lambdas recording every effect: insertions, history rows, statistics, HUD messages, printed and
 * logged lines, voice edits, workflows and wake-word restarts. makeJob creates an empty temporary
 * file as the recording, and the tests check that the pipeline deletes it. A null formatter means
 * no API key, so text is formatted locally. A FakeFormatter stands for the model, and its call
 * count shows whether a speculative answer was reused. Background tasks run on detached threads,
 * while main-thread callbacks run at once. The file also checks the pipeline's free helpers and an
 * engine that only the EngineRegistry knows.
 */
#include "pipeline/DictationPipeline.h"
#include "core/UnicodeText.h"

#include "backends/engines/EngineRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <thread>

using namespace talvex;

namespace {

// calls is atomic and seen is mutex-guarded because transformDictatedText may be invoked from a
// thread started by runInBackground. answer can be replaced, including with one that throws.
class FakeFormatter : public DictationFormatter, public HistoryTextTransformer {
public:
    std::function<std::string(const std::string&)> answer = [](const std::string& t) { return "Formatted: " + t; };
    std::atomic<int> calls{0};
    std::mutex m;
    std::vector<std::string> seen;

    std::string transformDictatedText(const std::string& transcript, const FlowConfig&, const DictationContext&) override {
        ++calls;
        {
            std::lock_guard lock(m);
            seen.push_back(transcript);
        }
        return answer(transcript);
    }
    HistoryTextTransformer& historyTransformer() override { return *this; }
    // History transforms return the text unchanged.
    std::string transformHistoryText(const std::string& text, HistoryTransformMode) override { return text; }
};

struct Harness {
    std::string live;            // currentBestTranscript
    std::string final;           // collectFinalTranscript
    // In some tests, answer throws, and the exception propagates out of transformDictatedText into
    // the pipeline.
    std::shared_ptr<FakeFormatter> formatter;  // nullptr: no key
    bool historyFails = false;
    // false leaves recordStatistics unset, so the pipeline runs with no statistics handler.
    bool hasStats = true;

    std::vector<std::string> printed, logged, hud;
    // Text, model name, model milliseconds and pipeline milliseconds; the application name is
    // dropped.
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> history;
    std::vector<std::int64_t> statsWords;
    std::vector<InsertionRequest> inserted;
    std::vector<VoiceEditAction> edits;
    std::vector<std::pair<std::string, std::string>> workflows;
    int stops = 0, wakeWords = 0;

    DictationPipelineEnvironment env() {
        DictationPipelineEnvironment e;
        e.currentBestTranscript = [this] { return live; };
        e.collectFinalTranscript = [this](double) { return final; };
        e.stopLiveStreamer = [this] { ++stops; };
        e.formatter = [this](const FlowConfig&) -> std::shared_ptr<DictationFormatter> { return formatter; };
        // Each background task gets its own detached thread.
        e.runInBackground = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
        e.backupToHistory = [this](const std::string& text, const std::string& app, const std::string& model,
                                   std::int64_t modelMs, std::int64_t pipelineMs) {
            // Throws before recording anything, so a failed backup leaves history empty.
            if (historyFails) throw std::runtime_error("disk full");
            (void)app;
            history.emplace_back(text, model, modelMs, pipelineMs);
            return std::vector<DictationHistoryEntry>{};
        };
        if (hasStats)
            e.recordStatistics = [this](const DictationContext&, std::int64_t words, std::int64_t) {
                statsWords.push_back(words);
            };
        // Both run the callback at once on the calling thread, and onMainAfter ignores its delay.
        e.onMain = [](std::function<void()> f) { if (f) f(); };
        e.onMainAfter = [](double, std::function<void()> f) { if (f) f(); };
        e.showHUD = [this](const std::string& m, SystemColor, std::optional<double>) { hud.push_back(m); };
        e.print = [this](const std::string& l) { printed.push_back(l); };
        e.log = [this](const std::string& l) { logged.push_back(l); };
        e.startWakeWordIfEnabled = [this] { ++wakeWords; };
        e.historyChanged = [](const std::vector<DictationHistoryEntry>&) {};
        e.performVoiceEdit = [this](VoiceEditAction a, const DictationContext&) { edits.push_back(a); };
        e.executeWorkflow = [this](const VoiceWorkflow& w, const std::string& q) { workflows.emplace_back(w.triggerPhrase, q); };
        e.insert = [this](const InsertionRequest& r) { inserted.push_back(r); };
        // The one application open on this desktop.
        e.applicationIsOpen = [](const std::string& name) {
            // Lowercased byte by byte, so any casing of firefox counts as open and every other
            // name does not.
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            return lower == "firefox";
        };
        return e;
    }

    bool printedLine(const std::string& prefix) const {
        // rfind with position 0 only matches at the start, which makes it a prefix test.
        return std::any_of(printed.begin(), printed.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

DictationJob makeJob(double seconds = 2.0, FlowConfig config = FlowConfig::defaults()) {
    // mkstemps replaces the six X's and keeps the last 4 characters, the ".wav" suffix. The file
    // is left empty, and the pipeline is expected to delete it.
    char tmpl[] = "/tmp/talvex-job-XXXXXX.wav";
    const int fd = ::mkstemps(tmpl, 4);
    ::close(fd);
    DictationJob job;
    job.audioURL = tmpl;
    job.config = std::move(config);
    job.context.appName = "Editor";
    job.context.bundleIdentifier = "org.example.editor";
    job.stopTime = std::chrono::steady_clock::now();
    // Used as the duration in the words-per-second guard.
    job.audioDuration = seconds;
    return job;
}

}  // namespace

// Comparison ignores case and surrounding whitespace. The final may add up to three words to what
// was sent ahead; a fourth word, a changed word or any empty side makes the two not close.
TEST(SpeculativeCloseness, ReusesOnlyWhenTheFinalExtendsByAtMostThreeWords) {
    const std::string sentAhead = "send the report to anna";
    EXPECT_TRUE(transcriptsAreClose("  Send the REPORT to Anna \n", sentAhead));
    EXPECT_TRUE(transcriptsAreClose(sentAhead + " by friday please", sentAhead));
    EXPECT_FALSE(transcriptsAreClose(sentAhead + " by friday please ok", sentAhead));
    EXPECT_FALSE(transcriptsAreClose("sent the report to anna", sentAhead));
    EXPECT_FALSE(transcriptsAreClose("", ""));
    EXPECT_FALSE(transcriptsAreClose("anything", ""));
}

// Local formatting capitalises and ends the sentence, using "?" for a question and keeping "!". A
// trailing ", stop." is removed: "go forward ten meters, stop." becomes "Go forward ten meters.".
TEST(DictationPipeline, WithoutAKeyTheLiveTranscriptIsFormattedLocallyAndInserted) {
    const std::pair<const char*, const char*> cases[] = {
        {"is it right", "Is it right?"},
        {"hello there", "Hello there."},
        {"done!", "Done!"},
        {"go forward ten meters, stop.", "Go forward ten meters."},
    };
    for (const auto& [raw, expected] : cases) {
        Harness h;
        h.final = raw;
        auto job = makeJob();
        DictationPipeline(h.env()).run(job);
        ASSERT_EQ(h.inserted.size(), 1u) << raw;
        EXPECT_EQ(h.inserted[0].text, expected);
        ASSERT_EQ(h.history.size(), 1u);
        EXPECT_EQ(std::get<1>(h.history[0]), "PocketSphinx");
        EXPECT_NE(std::find(h.hud.begin(), h.hud.end(), "API Key Missing"), h.hud.end());
        // One log line records the missing client, alongside the "API Key Missing" HUD.
        EXPECT_EQ(h.logged, (std::vector<std::string>{"gemini_client_nil: Keychain read failed or key empty"}));
        EXPECT_EQ(h.statsWords.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(job.audioURL));
    }
}

TEST(DictationPipeline, ASpeculativeAnswerIsReusedWhenTheFinalTranscriptIsClose) {
    Harness h;
    h.formatter = std::make_shared<FakeFormatter>();
    h.live = "go forward ten meters";
    h.final = "go forward ten meters";
    auto config = FlowConfig::defaults();
    config.geminiModel = "gemini-test";
    DictationPipeline(h.env()).run(makeJob(2.0, config));
    // The only formatter call is the speculative one on the live transcript; the identical final
    // reuses its answer.
    EXPECT_EQ(h.formatter->calls.load(), 1);
    EXPECT_TRUE(h.printedLine("[Gemini] Speculative hit"));
    ASSERT_EQ(h.inserted.size(), 1u);
    EXPECT_EQ(h.inserted[0].text, "Formatted: go forward ten meters");
    // The history row names the configured model instead of the local one.
    EXPECT_EQ(std::get<1>(h.history[0]), "gemini-test");
}

TEST(DictationPipeline, ADifferentFinalTranscriptIsFormattedAgain) {
    Harness h;
    h.formatter = std::make_shared<FakeFormatter>();
    h.live = "go";
    h.final = "go somewhere and do something completely different";
    DictationPipeline(h.env()).run(makeJob());
    // "go" against an eight-word final adds more than three words, so the final is formatted in a
    // second call.
    EXPECT_EQ(h.formatter->calls.load(), 2);
    EXPECT_FALSE(h.printedLine("[Gemini] Speculative hit"));
    ASSERT_EQ(h.inserted.size(), 1u);
    EXPECT_EQ(h.inserted[0].text, "Formatted: go somewhere and do something completely different");
}

TEST(DictationPipeline, AFailedModelCallFallsBackToLocalFormattingAndIsLogged) {
    Harness h;
    h.formatter = std::make_shared<FakeFormatter>();
    h.formatter->answer = [](const std::string&) -> std::string { throw std::runtime_error("Gemini request timed out."); };
    h.final = "hello there";
    DictationPipeline(h.env()).run(makeJob());
    ASSERT_EQ(h.inserted.size(), 1u);
    EXPECT_EQ(h.inserted[0].text, "Hello there.");
    EXPECT_EQ(std::get<1>(h.history[0]), "PocketSphinx");
    EXPECT_TRUE(h.printedLine("Gemini transformation failed: Gemini request timed out."));
    ASSERT_EQ(h.logged.size(), 1u);
    // transcript_chars=11 is the length of "hello there".
    EXPECT_EQ(h.logged[0], "gemini_error: Gemini request timed out. | transcript_chars=11");
}

TEST(DictationPipeline, EmptyTranscriptsEndTheJobAndTwoInARowRestartTheRecogniser) {
    Harness h;
    DictationPipeline pipeline(h.env());
    pipeline.run(makeJob());
    // A first empty transcript only reports, without restarting the recogniser.
    EXPECT_EQ(h.printed, (std::vector<std::string>{"No speech detected."}));
    EXPECT_EQ(h.hud, (std::vector<std::string>{"Nothing heard"}));
    EXPECT_EQ(h.stops, 0);
    pipeline.run(makeJob());
    // A second empty transcript in a row stops the live streamer once and resets the counter to 0.
    // The wake word is restarted after both jobs.
    EXPECT_EQ(h.stops, 1);
    EXPECT_TRUE(h.printedLine("[LiveStream] Stall detected"));
    EXPECT_EQ(pipeline.consecutiveEmptyLiveTranscripts(), 0);
    EXPECT_EQ(h.wakeWords, 2);
    EXPECT_TRUE(h.inserted.empty());
    EXPECT_TRUE(h.history.empty());
}

// Snippets that would expand a dictation past 1 MB leave it as spoken; the
// insertion says why instead of "Inserted".
TEST(DictationPipeline, SnippetsExpandingPastTheLimitInsertTheTextUnexpandedWithANotice) {
    auto config = FlowConfig::defaults();
    // One expansion is about 700 KiB and fits; two come to about 1.4 MiB, over the limit.
    config.snippets = {{"xsig", std::string(700 * 1024, 's')}};
    for (const auto& [spoken, expands] : {std::pair{"hello xsig", true}, std::pair{"hello xsig and xsig", false}}) {
        Harness h;
        h.final = spoken;
        DictationPipeline(h.env()).run(makeJob(2.0, config));
        ASSERT_EQ(h.inserted.size(), 1u) << spoken;
        if (expands) {
            EXPECT_GT(h.inserted[0].text.size(), 700u * 1024) << spoken;
            EXPECT_EQ(h.inserted[0].notice, "");
        } else {
            // Left as spoken but still formatted locally.
            EXPECT_EQ(h.inserted[0].text, "Hello xsig and xsig.");
            EXPECT_EQ(h.inserted[0].notice, "Snippets expand to more than 1 MB \u2014 shorten the snippet");
            EXPECT_TRUE(h.printedLine("Snippets expand to more than 1 MB")) << h.printed.back();
        }
    }
}

TEST(DictationPipeline, TheGuardKeepsTheHistoryEntryButInsertsNothing) {
    Harness h;
    h.final = "one two three four five six seven eight nine ten eleven twelve";
    auto config = FlowConfig::defaults();
    config.maxWordsPerSecond = 8.0;
    // Twelve words in 1.0 s is 12.0 words/sec, above the 8.0 limit. The text is backed up to
    // history but neither inserted nor counted in statistics.
    DictationPipeline(h.env()).run(makeJob(1.0, config));
    EXPECT_TRUE(h.inserted.empty());
    EXPECT_EQ(h.history.size(), 1u);
    EXPECT_TRUE(h.printedLine("Guard blocked insert: words/sec 12.0 > 8.0")) << h.printed.back();
    EXPECT_EQ(h.hud.back(), "Low Confidence \u2022 Not Inserted");
    EXPECT_TRUE(h.statsWords.empty());
}

TEST(DictationPipeline, SpokenLineBreaksAndWorkflowsActInsteadOfInserting) {
    const std::pair<const char*, VoiceEditAction> spoken[] = {{"new paragraph", VoiceEditAction::newParagraph},
                                                              {"New line.", VoiceEditAction::newline}};
    for (const auto& [words, action] : spoken) {
        Harness h;
        h.final = words;
        DictationPipeline(h.env()).run(makeJob());
        EXPECT_EQ(h.edits, (std::vector<VoiceEditAction>{action})) << words;
        EXPECT_TRUE(h.inserted.empty());
        // The wake word listens again right after the line break, not at the watchdog.
        EXPECT_EQ(h.wakeWords, 1) << words;
    }
    {
        Harness h;
        // The trigger is matched case-insensitively and reported lowercased. The comma after it is
        // dropped, while the query keeps its full stop.
        h.final = "Search Netflix, dark.";
        DictationPipeline(h.env()).run(makeJob());
        ASSERT_EQ(h.workflows.size(), 1u);
        EXPECT_EQ(h.workflows[0].first, "search netflix");
        EXPECT_EQ(h.workflows[0].second, "dark.");
        EXPECT_EQ(h.hud.back(), "Web search");
        EXPECT_TRUE(h.printedLine("[Workflow] Matched 'search netflix' \u2192 query: 'dark.'"));
        EXPECT_TRUE(h.inserted.empty());
        EXPECT_TRUE(h.statsWords.empty());
        EXPECT_EQ(h.history.size(), 1u);
    }
}

TEST(DictationPipeline, ClosingAndDeletingActOnlyOnTheWholeUtteranceOrAnOpenAppsName) {
    // For each destructive built-in: the bare trigger, the trigger and the open
    // application's name, an unknown name, a sentence that merely begins with
    // the trigger, and the trigger with an empty name. "" = inserted as text.
    struct Row {
        const char* trigger;
        const char* expected[5];  // the name handed to the action, or nullptr when the words are inserted
    };
    // In order: the bare trigger, the open application's name, an unknown name, a sentence, and
    // the trigger with an empty name.
    const char* suffixes[5] = {".", " Firefox.", " zork.", " folder before the release.", " the."};
    const Row rows[] = {
        {"close app", {"", "Firefox", nullptr, nullptr, nullptr}},
        {"close all apps", {"", nullptr, nullptr, nullptr, nullptr}},
        {"close all except", {"", "Firefox", nullptr, nullptr, nullptr}},
        {"force quit", {"", "Firefox", nullptr, nullptr, nullptr}},
        {"empty downloads", {"", nullptr, nullptr, nullptr, nullptr}},
        {"empty trash", {"", nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Row& row : rows) {
        for (int i = 0; i < 5; ++i) {
            Harness h;
            h.final = std::string(row.trigger) + suffixes[i];
            DictationPipeline(h.env()).run(makeJob());
            const std::string what = h.final;
            if (row.expected[i]) {
                ASSERT_EQ(h.workflows.size(), 1u) << what;
                EXPECT_EQ(h.workflows[0].first, row.trigger) << what;
                EXPECT_EQ(h.workflows[0].second, row.expected[i]) << what;
                EXPECT_TRUE(h.inserted.empty()) << what;
            } else {
                EXPECT_TRUE(h.workflows.empty()) << what;
                ASSERT_EQ(h.inserted.size(), 1u) << what;
                // Compared lowercased because local formatting capitalises the first letter.
                EXPECT_EQ(lowercased(h.inserted[0].text), lowercased(h.final)) << what;
            }
        }
    }
    // A query-taking trigger followed by more than the name is text too.
    Harness h;
    h.final = "Close app Firefox before the release.";
    DictationPipeline(h.env()).run(makeJob());
    EXPECT_TRUE(h.workflows.empty());
    ASSERT_EQ(h.inserted.size(), 1u);
    // Other workflows keep matching on a sentence that begins with their trigger.
    Harness search;
    search.final = "Search Netflix dark and stranger things.";
    // Only the match count is checked, not the query.
    DictationPipeline(search.env()).run(makeJob(4.0));
    EXPECT_EQ(search.workflows.size(), 1u);
}

TEST(DictationPipeline, AFailedHistoryWriteIsReportedAndTheTextStillInserted) {
    Harness h;
    h.historyFails = true;
    // The failure is printed and insertion still happens.
    h.hasStats = false;
    h.final = "hello there";
    DictationPipeline(h.env()).run(makeJob());
    EXPECT_TRUE(h.printedLine("History backup failed: disk full"));
    ASSERT_EQ(h.inserted.size(), 1u);
}

TEST(DictationPipeline, SmallPieces) {
    // Below 1000 ms it prints milliseconds; 1500 prints as seconds with one decimal, "1.5s".
    EXPECT_EQ(DictationPipeline::formattedLatency(999), "999ms");
    EXPECT_EQ(DictationPipeline::formattedLatency(1500), "1.5s");
    EXPECT_EQ(DictationPipeline::formattedLatency(0), "0ms");
    // A trailing stop, stopping or stopped word is cut together with the punctuation before it.
    // Stop inside a sentence, or as part of a longer word, stays.
    const std::pair<const char*, const char*> stops[] = {
        {"hello there, stop.", "hello there"},
        {"Stopping", ""},
        {"please don't stop me now", "please don't stop me now"},
        {"bus stopped", "bus"},
        {"nonstop", "nonstop"},
    };
    for (const auto& [in, out] : stops) EXPECT_EQ(DictationPipeline::removeTrailingStopWord(in), out) << in;
    // Counts characters as grapheme clusters: "e" with two combining accents is one character, so
    // two characters take it plus "a".
    EXPECT_EQ(firstCharacters("e\u0301\u0301abc", 2), "e\u0301\u0301a");
    auto config = FlowConfig::defaults();
    config.transcriptionBackend = TranscriptionBackend::parakeet;
    // Parakeet in the default mode uses no model formatting; the email mode turns it on.
    EXPECT_FALSE(DictationPipeline::usesModelFormatting(config));
    config.activeModeID = DictationMode::emailID;
    EXPECT_TRUE(DictationPipeline::usesModelFormatting(config));
}

// An engine added to the registry and nowhere else: chosen for a dictation,
// the job takes its transcript of the recording and reports its failure.
namespace {

// Registered under a backend value that only the registry knows. transcribeFile fails if the
// recording was deleted before transcription. Its text has padding that the pipeline trims and
// formats, and its second field is unused.
class RecordingEngine final : public TranscriptionEngine {
public:
    static constexpr auto kValue = static_cast<TranscriptionBackend>(101);
    TranscriptionBackend value() const override { return kValue; }
    std::string_view name() const override { return "Stand-in"; }
    std::string_view settingsTitle() const override { return "Stand-in (for tests)"; }
    EngineTranscript transcribeFile(const std::filesystem::path& audio, const FlowConfig&, const DictationContext&,
                                    const EngineServices&) const override {
        if (!std::filesystem::exists(audio)) throw std::runtime_error("the recording is gone");
        if (fails) throw std::runtime_error("Stand-in engine is offline. Try again later.");
        return {"  hello from the stand-in ", "unused"};
    }
    bool fails = false;
};

}  // namespace

TEST(DictationPipeline, AnEngineKnownOnlyToTheRegistryTranscribesTheRecording) {
    for (const bool fails : {false, true}) {
        auto engine = std::make_shared<RecordingEngine>();
        engine->fails = fails;
        EngineRegistry::shared().add(engine);
        Harness h;
        h.formatter = std::make_shared<FakeFormatter>();  // a key, but this engine's text is not sent to the model
        auto config = FlowConfig::defaults();
        config.transcriptionBackend = RecordingEngine::kValue;
        auto job = makeJob(2.0, config);
        DictationPipeline(h.env()).run(job);
        // Removed right after the run, so later tests do not see the engine.
        EngineRegistry::shared().remove(RecordingEngine::kValue);

        EXPECT_FALSE(std::filesystem::exists(job.audioURL));
        // Even with a formatter available, this engine's text is not sent to it.
        EXPECT_EQ(h.formatter->calls, 0);
        if (fails) {
            EXPECT_TRUE(h.inserted.empty());
            EXPECT_TRUE(h.printedLine("Transcription failed: Stand-in engine is offline. Try again later."));
            // After a failed transcription nothing is inserted, but the wake word is restarted.
            EXPECT_EQ(h.wakeWords, 1);
        } else {
            ASSERT_EQ(h.inserted.size(), 1u);
            EXPECT_EQ(h.inserted[0].text, "Hello from the stand-in.");
            ASSERT_EQ(h.history.size(), 1u);
            // The history row names the engine.
            EXPECT_EQ(std::get<1>(h.history[0]), "Stand-in");
        }
    }
}
