// Meeting window figures: what one keystroke in the search field and one sort
// choice cost over a full store (200 notes), on the main thread.
#include "ui/MeetingWindowController.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace talvex;

namespace {

// 200 notes with model-sized summaries (a few sentences each) and long transcripts.
std::vector<MeetingNote> fullStore() {
    const std::string summary =
        "The team reviewed the quarterly budget and agreed to move the launch to May. Priya will send the revised "
        "numbers to finance by Friday; Raj raised concerns about the vendor contract, which stays open until the "
        "legal review. The next check-in is on Thursday at 3pm with the marketing leads.";
    // Every note gets the same summary and transcript; only id and title differ between notes.
    std::string transcript;
    // A 59-character sentence 400 times gives a 23,600-character transcript per note.
    for (int i = 0; i < 400; ++i) transcript += "And then we talked about the schedule for the next sprint. ";
    std::vector<MeetingNote> notes;
    for (int i = 0; i < 200; ++i) {
        MeetingNote n;
        n.id = std::to_string(i);
        // Day is 1 + i % 28 and hour 9 + i % 8, neither zero-padded; for example i = 30 gives day
        // 3 at 15:30.
        n.title = "Meeting \u2013 2026-03-" + std::to_string(1 + i % 28) + " " + std::to_string(9 + i % 8) + ":30";
        n.summary = summary;
        n.transcript = transcript;
        notes.push_back(std::move(n));
    }
    return notes;
}

}  // namespace

static void BM_MeetingSearchKeystroke200(benchmark::State& state) {
    // The store is built once, outside the timed loop, so only filterAndSort is measured.
    const std::vector<MeetingNote> notes = fullStore();
    for (auto _ : state) {
        auto shown = MeetingNotesView::filterAndSort(notes, "Vendor", MeetingNoteSortOrder::newestFirst);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_MeetingSearchKeystroke200)->Unit(benchmark::kMicrosecond);

static void BM_MeetingSortByTitle200(benchmark::State& state) {
    const std::vector<MeetingNote> notes = fullStore();
    for (auto _ : state) {
        // An empty query, so the figure is the title sort over the full store.
        auto shown = MeetingNotesView::filterAndSort(notes, "", MeetingNoteSortOrder::titleAZ);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_MeetingSortByTitle200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
