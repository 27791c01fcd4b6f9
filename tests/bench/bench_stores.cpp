// Store figures: appending one entry to a full history, recording one session
// into a full statistics file, saving one meeting note among 200.
#include "config/DictationHistoryStore.h"
#include "config/TalvexStats.h"
#include "config/UserProfileStore.h"
#include "config/Catalogues.h"
#include "meetings/MeetingNoteStore.h"
#include "platform/AtomicFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

using namespace talvex;

namespace {
// Creates a new, uniquely named directory under the system temp directory. mkdtemp replaces the
// trailing X characters in place, which is why the string's own buffer is passed. If the directory
// cannot be made, the whole benchmark process aborts instead of running against a missing path.
std::filesystem::path makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvex-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

// A realistic dictation: a few sentences of mixed text.
const std::string kText =
    "Hi Priya, thanks for the notes from Tuesday. I'll send the revised API draft to the macOS team by "
    "Friday and loop in Raj about the GPT4 evaluation. Let's meet at 3pm to go through the numbers.";
}  // namespace

// Appends maxEntries entries before timing, so every timed append lands on a full history. The
// returned list is passed to DoNotOptimize so that its construction is kept in each iteration. CPU
// time is counted for the whole process, so work done on other threads counts too.
static void BM_HistoryAppendToFull200(benchmark::State& state) {
    const auto dir = makeTempDir();
    DictationHistoryStore store(dir);
    for (std::size_t i = 0; i < DictationHistoryStore::maxEntries; ++i)
        store.append(kText, "Mail", "gemini-2.5-flash", 420, 980);
    for (auto _ : state) {
        auto list = store.append(kText, "Mail", "gemini-2.5-flash", 420, 980);
        benchmark::DoNotOptimize(list);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HistoryAppendToFull200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Fills the same way, with a short model name and small latencies; only the load is timed. Each
// load reads back the full history that the appends left on disk.
static void BM_HistoryLoadFull200(benchmark::State& state) {
    const auto dir = makeTempDir();
    DictationHistoryStore store(dir);
    for (std::size_t i = 0; i < DictationHistoryStore::maxEntries; ++i) store.append(kText, "Mail", "m", 1, 2);
    for (auto _ : state) benchmark::DoNotOptimize(store.load());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HistoryLoadFull200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of an append without the disk: decoding and encoding 200 entries.
static void BM_HistoryDecodeEncode200(benchmark::State& state) {
    // Builds maxEntries entries in memory with the same fields an append fills. They are encoded
    // once before timing, so each iteration measures one decode of that string plus one encode of
    // the decoded result.
    std::vector<DictationHistoryEntry> entries(DictationHistoryStore::maxEntries);
    for (auto& e : entries) {
        e.id = makeUUID();
        e.text = kText;
        e.appName = "Mail";
        e.createdAt = representableDate(std::chrono::system_clock::now());
        e.model = "gemini-2.5-flash";
        e.modelLatencyMs = 420;
        e.pipelineLatencyMs = 980;
    }
    const std::string encoded = DictationHistoryStore::encode(entries);
    for (auto _ : state) benchmark::DoNotOptimize(DictationHistoryStore::encode(DictationHistoryStore::decode(encoded)));
    // Set once after the loop, so it reports the size of one encoded full history, not a
    // per-iteration rate.
    state.counters["bytes"] = static_cast<double>(encoded.size());
}
BENCHMARK(BM_HistoryDecodeEncode200)->Unit(benchmark::kMillisecond);

// The disk's share of an append: replacing an 83 kB file durably (write, fsync, rename).
static void BM_AtomicWrite83kB(benchmark::State& state) {
    const auto dir = makeTempDir();
    // The payload is 83000 copies of one character, since only its size matters to the write.
    // Every iteration writes the same path, so each run after the first replaces an existing file.
    const std::string data(83000, 'x');
    for (auto _ : state) writeFileAtomically(dir / "history.json", data);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AtomicWrite83kB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes a full statistics file straight to disk with fopen and fwrite before the store is
// constructed. This keeps the 10000 identical sessions, all stamped with the current time, out of
// both the setup and the timing.
static void BM_StatsRecordIntoFull10000(benchmark::State& state) {
    const auto dir = makeTempDir();
    std::vector<DictationSession> full(DictationStatsStore::maxSessions,
                                       DictationSession{std::chrono::system_clock::now(), "org.mozilla.firefox",
                                                        "Firefox", 40, 900});
    FILE* f = std::fopen((dir / "stats.json").c_str(), "wb");
    const std::string encoded = DictationStatsStore::encode(full);
    std::fwrite(encoded.data(), 1, encoded.size(), f);
    std::fclose(f);
    DictationStatsStore stats(dir);
    for (auto _ : state) {
        stats.record("org.mozilla.firefox", "Firefox", 40, 900);
        benchmark::DoNotOptimize(stats.snapshot().size());  // waits for the write
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatsRecordIntoFull10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs in memory only, with no store directory, and is reported in microseconds.
static void BM_ProfileVocabularyWords(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(UserProfileStore::vocabularyWords(kText));
}
BENCHMARK(BM_ProfileVocabularyWords)->Unit(benchmark::kMicrosecond);

// Fills the store with 200 notes that each have a new id, and each transcript is 20000 characters.
// The timed save reuses the last id, so the number of distinct ids stays at 200. Each iteration
// therefore measures one save plus a reload of all notes.
static void BM_MeetingSaveAmong200(benchmark::State& state) {
    const auto dir = makeTempDir();
    MeetingNoteStore store(dir);
    MeetingNote note;
    note.title = "Weekly sync";
    note.transcript = std::string(20000, 'w');  // about 15 minutes of speech
    note.keyPoints = {"one", "two", "three"};
    for (int i = 0; i < 200; ++i) {
        note.id = makeUUID();
        store.save(note);
    }
    store.loadAll();
    for (auto _ : state) {
        store.save(note);
        benchmark::DoNotOptimize(store.loadAll().size());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MeetingSaveAmong200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Supplies main, which reads the benchmark library's command-line flags and runs every benchmark
// registered above.
BENCHMARK_MAIN();
