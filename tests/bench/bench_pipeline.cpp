// The dictation pipeline's own share once the transcript is known: local
// formatting, post-processing, history backup to a real store, the guard,
// line-break and workflow matching, statistics, up to the hand-off for insertion.
#include "config/DictationHistoryStore.h"
#include "pipeline/DictationPipeline.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace talvex;

static void BM_PipelineAfterTranscript(benchmark::State& state) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, and it
    // creates a new directory on each run.
    char tmpl[] = "/tmp/talvex-bench-pipeline.XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    // A real store on disk, so the history backup cost includes the file writes.
    DictationHistoryStore history(dir);

    DictationPipelineEnvironment env;
    // Both transcript hooks return the same fixed text, so each run starts from a known
    // transcript.
    env.currentBestTranscript = [] { return std::string("go forward ten meters"); };
    env.collectFinalTranscript = [](double) { return std::string("go forward ten meters"); };
    env.stopLiveStreamer = [] {};
    env.formatter = [](const FlowConfig&) -> std::shared_ptr<DictationFormatter> { return nullptr; };
    // Background and main-thread hooks run their work at once on the calling thread, with
    // onMainAfter ignoring its delay, so all of that work falls inside the timed pipeline.run.
    env.runInBackground = [](std::function<void()> f) { f(); };
    env.backupToHistory = [&](const std::string& t, const std::string& a, const std::string& m, std::int64_t x,
                              std::int64_t y) { return history.append(t, a, m, x, y); };
    env.recordStatistics = [](const DictationContext&, std::int64_t, std::int64_t) {};
    env.onMain = [](std::function<void()> f) { if (f) f(); };
    env.onMainAfter = [](double, std::function<void()> f) { if (f) f(); };
    env.showHUD = [](const std::string&, SystemColor, std::optional<double>) {};
    env.print = [](const std::string&) {};
    env.log = [](const std::string&) {};
    // Only reads the text size, so the result is used but nothing is typed anywhere.
    env.insert = [](const InsertionRequest& r) { benchmark::DoNotOptimize(r.text.size()); };
    DictationPipeline pipeline(env);

    FlowConfig config = FlowConfig::defaults();
    for (auto _ : state) {
        // Job setup, including writing a one-byte file at audioURL so every run finds a file
        // there, is kept out of the timing.
        state.PauseTiming();
        DictationJob job;
        job.audioURL = dir / "dictation.wav";
        std::ofstream(job.audioURL) << "x";
        job.config = config;
        job.stopTime = std::chrono::steady_clock::now();
        job.audioDuration = 2.5;
        state.ResumeTiming();
        pipeline.run(job);
    }
    std::filesystem::remove_all(dir);
}
// Five repetitions with only their mean, median and spread reported.
BENCHMARK(BM_PipelineAfterTranscript)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
