// Figures for the local Parakeet server with the stand-in recogniser module:
// start to "READY", and one request's round trip through the client (the
// stand-in does next to no work, so this is the client's and the pipes' cost
// plus Python reading the WAV file).
// Run: build/bench_parakeet
#include "backends/parakeet/ParakeetServerClient.h"

#include "ParakeetStandIn.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

namespace {

using namespace talvex;
namespace tt = talvex::testing;

struct Setup {
    tt::TempDir dir{"talvex-pk-bench"};
    tt::StandInModel model{dir.path / "model"};
    tt::EnvScope env{{{"PYTHONPATH", tt::parakeetStandInDir().string()}, {"PYTHONDONTWRITEBYTECODE", "1"}}};
    std::filesystem::path wav = dir.path / "a.wav";
    Setup() { tt::writeAnswerWav(wav, "a short answer"); }
    std::shared_ptr<ParakeetServerClient> client() {
        ParakeetServerClient::Options options;
        options.findPython = [](bool) { return std::string("/usr/bin/python3"); };
        return std::make_shared<ParakeetServerClient>(options);
    }
};

void BM_ParakeetStartToReady(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        auto client = s.client();
        client->ensureReady(s.model.binary.string(), s.model.model.string());
        state.PauseTiming();
        client.reset();  // stops the server
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParakeetStartToReady)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ParakeetRequestRoundTrip(benchmark::State& state) {
    Setup s;
    auto client = s.client();
    client->ensureReady(s.model.binary.string(), s.model.model.string());
    for (auto _ : state) benchmark::DoNotOptimize(client->sendRequest(s.wav, 30));
}
BENCHMARK(BM_ParakeetRequestRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
