// Cost of the transcript pipeline with every switch on, on typical inputs.
#include "config/FlowConfig.h"
#include "core/UnicodeText.h"
#include "text/TranscriptPostProcessor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Starts from the defaults and switches on every optional step, with matching inputs in the sample
// texts. For example, "gonna" appears in a meeting sentence and is listed among the replacements,
// and "api" in the dictation matches the acronym "API".
talvex::FlowConfig everySwitchOn() {
    talvex::FlowConfig c = talvex::FlowConfig::defaults();
    c.convertSpokenFormattingCommands = true;
    c.stripFillers = true;
    c.autoPunctuation = true;
    c.formatSpokenLists = true;
    c.listBulletStyle = "dash";
    c.acronyms = {"API", "CRM", "NASA"};
    c.replacements = {{"gonna", "going to"}, {"wanna", "want to"}, {"k8s", "Kubernetes"}};
    c.snippets = {{"my sig", "Best regards,\nSam"}};
    return c;
}

// A typical dictation: 60 words with fillers, spoken punctuation, a spoken
// paragraph break, an amount and a clock time.
std::string dictation60() {
    return "um so I wanted to let you know that the quarterly report is almost done comma and I think we can "
           "send it to the client by Friday full stop uh the numbers look good, revenue is up 12 percent and "
           "costs are down new paragraph can you review the api section and share your comments before the "
           "meeting at 10:30 tomorrow question mark thanks";
}

// Four ordinal words, "first" to "fourth", follow a colon, which gives the spoken-list formatting
// enabled in everySwitchOn something to turn into dash bullets.
std::string spokenList() {
    return "I have four things to do today: first buy milk and bread, second call mom about the weekend, "
           "third email the report to the finance team, fourth book a table for dinner, thanks";
}

// Devanagari words alternate with English ones in one string, so the pipeline runs on multi-byte
// UTF-8 with switches between scripts inside sentences.
std::string mixedHindiEnglish() {
    return "कल की मीटिंग में हमने रिपोर्ट के बारे में बात की and we decided that फाइनल वर्डिक्ट next week आएगा, "
           "तो please शेड्यूल चेक कर लेना";
}

// Meeting speech: sentences of varied length with fillers, amounts, times, a
// self-correction, one spoken e-mail address, line and paragraph breaks.
std::string meetingTranscript(int words) {
    // The ten sentences are cycled in order, from index 0, until the word budget is met.
    static const char* const sentences[] = {
        "Okay so let's get started with the weekly sync, uh, thanks everyone for joining.",
        "The first item on the agenda is the release plan for the mobile app and the web dashboard.",
        "Priya said the backend migration is about 80 percent complete and should be done by Thursday.",
        "We still need to confirm the budget of 50000 rupees for the design work, you know, before March.",
        "Rahul mentioned that the api latency went down from 300 ms to about 120 ms after the cache change.",
        "Can we move the demo to 4 pm, sorry, 5 pm on Friday so that the sales team can join?",
        "There was a question about whether the new onboarding flow works on older phones, um, still open.",
        "We talked about hiring, two positions are open and interviews continue next week.",
        "Finally, everyone agreed to keep the retro short and to share notes in the team channel.",
        "Someone asked if we are gonna need another review of the pricing page before launch.",
    };
    std::string out = "Sam will send the minutes to sam dot lee at the rate example dot com after the call. ";
    int count = 16;
    // The loop stops only after count reaches words, so the result can overshoot by up to one
    // sentence. Each sentence's word count is one more than its number of spaces.
    for (int i = 0; count < words; ++i) {
        const std::string s = sentences[i % 10];
        int w = 1;
        for (char ch : s) w += ch == ' ';
        out += s;
        // Index i%7==6 ends a paragraph and i%3==2 a line; otherwise a space is used. For example,
        // i=2 and i=5 give "\n", i=6 gives "\n\n", and i=8 gives "\n" again.
        out += (i % 7 == 6) ? "\n\n" : (i % 3 == 2 ? "\n" : " ");
        count += w;
    }
    return out;
}

// The config is built once per benchmark, outside the timed loop.
void run(benchmark::State& state, const std::string& text) {
    const talvex::FlowConfig config = everySwitchOn();
    benchmark::DoNotOptimize(talvex::postProcess(text, config));  // patterns compiled outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(talvex::postProcess(text, config));
    // Bytes processed is iterations times input length, so the reported throughput is in input
    // bytes per second. The words counter is the input's own word count, set once, not a rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["words"] = talvex::wordCount(text);
}

// Each input is built once before run is called, so generating the 5000-word meeting text is not
// timed.
void BM_Dictation60Words(benchmark::State& state) { run(state, dictation60()); }
void BM_SpokenList(benchmark::State& state) { run(state, spokenList()); }
void BM_HindiEnglishMixed(benchmark::State& state) { run(state, mixedHindiEnglish()); }
void BM_Meeting5000Words(benchmark::State& state) { run(state, meetingTranscript(5000)); }

BENCHMARK(BM_Dictation60Words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpokenList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HindiEnglishMixed)->Unit(benchmark::kMicrosecond);
// The long meeting text is reported in milliseconds, while the three short inputs are reported in
// microseconds.
BENCHMARK(BM_Meeting5000Words)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
