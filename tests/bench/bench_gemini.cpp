// Figures of the Gemini client: its own work per dictation call (build the
// request, read the reply) and what ten calls cost on the wire.
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiPrompts.h"
#include "backends/gemini/GeminiReply.h"
#include "backends/gemini/GeminiRequests.h"
#include "gemini_mock/GeminiMock.h"

#include <benchmark/benchmark.h>

namespace {

using namespace talvex;

// Unpunctuated dictation with fillers and spoken list markers, used as the input to format in the
// benchmarks.
const std::string kTranscript =
    "um so i wanted to let you know that the quarterly report is ready first we closed the budget review second "
    "the hiring plan is approved and third we need to book the offsite venue before friday okay thanks";

// The mock's reply body wrapping an already formatted numbered list, so reading it takes the same
// path as a real answer.
std::string typicalReply() {
    return testing::MockReply::withTranscript(
               "I wanted to let you know that the quarterly report is ready.\n1. First, we closed the budget review.\n"
               "2. Second, the hiring plan is approved.\n3. Third, we need to book the offsite venue before Friday. "
               "Thanks!")
        .body;
}

// Build the formatting request of one dictation and read a typical reply.
void BM_ClientOverheadPerDictationCall(benchmark::State& state) {
    // Context values that reach the prompt: an email app, the email style and a window title.
    FlowConfig config = FlowConfig::defaults();
    DictationContext context;
    context.appName = "Thunderbird";
    context.styleMode = StyleMode::email;
    context.activeWindowTitle = "Write: Quarterly update";
    const std::optional<std::string> profile =
        "User vocabulary (preserve these exact spellings and capitalizations): Priya, Kubernetes, offsite.";
    const geminirequest::ThinkingSettings thinking{config.geminiModel, std::nullopt};
    const std::string reply = typicalReply();
    // Each iteration does only the client's local work: build the prompt, build and serialise the
    // request body, then extract the text and usage from the reply. No network is involved.
    for (auto _ : state) {
        const std::string prompt = buildTextTransformPrompt(kTranscript, config, context, profile);
        const auto body = geminirequest::jsonTranscriptTextBody(prompt, geminiprompt::kFormatterSystemInstruction,
                                                                dictationFormattingOutputBudget(kTranscript), thinking);
        std::string wire = geminirequest::serialise(body);
        benchmark::DoNotOptimize(wire);
        std::string text = geminireply::extractText(reply);
        auto usage = GeminiUsage::read(reply);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(usage);
    }
}
BENCHMARK(BM_ClientOverheadPerDictationCall)->Unit(benchmark::kMicrosecond);

// A whole formatting call over loopback HTTP to the mock, connection kept open.
void BM_LoopbackFormattingCall(benchmark::State& state) {
    testing::GeminiMock mock;
    // One client serves every iteration, so the connection count shows how many connections all of
    // its calls together opened.
    auto client = std::make_shared<GeminiClient>(FlowConfig{}, "bench-key", mock.baseURL());
    DictationContext context;
    for (auto _ : state) {
        // One reply is queued before each call, so every call finds an answer waiting.
        mock.enqueue(testing::MockReply{.body = typicalReply()});
        benchmark::DoNotOptimize(client->transformDictatedText(kTranscript, FlowConfig{}, context));
    }
    // Read once after every iteration has run, so it covers the whole run of the single client.
    state.counters["tcp_connections"] = static_cast<double>(mock.connectionCount());
}
BENCHMARK(BM_LoopbackFormattingCall)->Unit(benchmark::kMicrosecond);

// Ten consecutive calls of one fresh client: how many TCP connections the server sees.
void BM_TenCallsConnections(benchmark::State& state) {
    double connections = 0;
    for (auto _ : state) {
        // A fresh mock and client in each iteration, so the count covers exactly ten calls.
        // connections keeps the last iteration's count.
        testing::GeminiMock mock;
        auto client = std::make_shared<GeminiClient>(FlowConfig{}, "bench-key", mock.baseURL());
        for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(client->transformText("p", "s", 100));
        connections = static_cast<double>(mock.connectionCount());
    }
    state.counters["tcp_connections_per_10_calls"] = connections;
}
BENCHMARK(BM_TenCallsConnections)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// Provides main, which runs every benchmark registered above.
BENCHMARK_MAIN();
