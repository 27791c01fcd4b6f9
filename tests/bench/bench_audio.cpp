// Figures for the audio area:
//  - time from asking for a capture stream (and from DictationRecorder::start)
//    to the first captured buffer, on the headless desktop's virtual microphone;
//  - the recogniser's real-time factor on Debian's test recordings (wall and
//    CPU), and the time from the end of audio to the final result when the
//    audio arrives at the pace of speech;
//  - resident memory added by loading the speech model (printed first).
// Run: scripts/with-desktop.sh build-audio/bench_audio
#include "MicFeeder.h"
#include "backends/speech/PocketSphinxRecognizer.h"
#include "pipeline/DictationRecorder.h"
#include "platform/AudioCapture.h"
#include "platform/AudioFileReader.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace talvex;
using Clock = std::chrono::steady_clock;

std::string testFile(const std::string& name) { return std::string(TALVEX_SPHINX_TESTDATA) + "/" + name; }

std::vector<std::int16_t> loadRecording(const std::string& name) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".raw") {
        std::ifstream in(testFile(name), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }
    return decodeAudioFile(testFile(name), 16000);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Waits for the final result of a task.
struct FinalWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string text;
    Clock::time_point at;
    SpeechResultHandler handler() {
        return [this](const SpeechRecognitionResult* r, const std::string* e) {
            if (r && !r->isFinal) return;
            std::lock_guard lock(mutex);
            at = Clock::now();
            text = r ? r->text : "error: " + *e;
            done = true;
            cv.notify_all();
        };
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return done; });
    }
};

const char* kRecordings[] = {
    "goforward.raw",
    "something.raw",
    "numbers.raw",
    "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
    "librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
};

// All audio at once: how fast the engine decodes.
void BM_RecogniserRealTimeFactor(benchmark::State& state) {
    const std::string name = kRecordings[state.range(0)];
    const auto samples = loadRecording(name);
    const double seconds = samples.size() / 16000.0;
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    double cpuTotal = 0, wallTotal = 0;
    for (auto _ : state) {
        FinalWaiter waiter;
        auto task = recognizer->recognitionTask(true, waiter.handler());
        const auto start = Clock::now();
        const double cpu0 = processCpuSeconds();
        for (std::size_t at = 0; at < samples.size(); at += 320)
            task->append(samples.data() + at, std::min<std::size_t>(320, samples.size() - at));
        task->endAudio();
        waiter.wait();
        const double wall = std::chrono::duration<double>(waiter.at - start).count();
        cpuTotal += processCpuSeconds() - cpu0;
        wallTotal += wall;
        state.SetIterationTime(wall);
    }
    state.SetLabel(name);
    state.counters["wall_rtf"] = wallTotal / state.iterations() / seconds;
    state.counters["cpu_rtf"] = cpuTotal / state.iterations() / seconds;
    state.counters["audio_s"] = seconds;
}
BENCHMARK(BM_RecogniserRealTimeFactor)->DenseRange(0, 4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Audio at the pace of speech, as from the microphone: the figure that
// matters is how long the final result takes after the speaker stops.
// Second argument 1: the recording's last 350 ms are cut, so the audio ends
// in (or right after) speech, as when the hotkey is released early.
void BM_RecogniserFinalAfterEndOfAudio(benchmark::State& state) {
    const std::string name = kRecordings[state.range(0)];
    auto samples = loadRecording(name);
    if (state.range(1) == 1) samples.resize(samples.size() - 350 * 16);
    auto recognizer = SpeechRecognizer::forLocale("en-US");
    for (auto _ : state) {
        FinalWaiter waiter;
        auto task = recognizer->recognitionTask(true, waiter.handler());
        auto next = Clock::now();
        for (std::size_t at = 0; at < samples.size(); at += 320) {
            task->append(samples.data() + at, std::min<std::size_t>(320, samples.size() - at));
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        const auto end = Clock::now();
        task->endAudio();
        waiter.wait();
        state.SetIterationTime(std::chrono::duration<double>(waiter.at - end).count());
    }
    state.SetLabel(name + (state.range(1) == 1 ? " (cut short)" : ""));
}
BENCHMARK(BM_RecogniserFinalAfterEndOfAudio)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// From asking for a capture stream to its first buffer. The microphone is
// kept busy by another stream, as a real microphone is always delivering.
void BM_CaptureStartToFirstBuffer(benchmark::State& state) {
    if (!std::getenv("TALVEX_MIC_FIFO")) {
        state.SkipWithError("run under scripts/with-desktop.sh");
        return;
    }
    static talvex::testing::MicFeeder mic;
    std::string error;
    auto keepReading = AudioCaptureStream::start("", [](const std::int16_t*, std::size_t) {}, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto _ : state) {
        std::atomic<bool> got{false};
        Clock::time_point first;
        const auto start = Clock::now();
        auto stream = AudioCaptureStream::start("", [&](const std::int16_t*, std::size_t) {
            if (!got.exchange(true)) first = Clock::now();
        }, error);
        if (!stream) {
            state.SkipWithError(error.c_str());
            return;
        }
        while (!got.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        stream->stop();
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
}
BENCHMARK(BM_CaptureStartToFirstBuffer)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// How long DictationRecorder::start blocks its (main) thread, file included.
void BM_RecorderStart(benchmark::State& state) {
    if (!std::getenv("TALVEX_MIC_FIFO")) {
        state.SkipWithError("run under scripts/with-desktop.sh");
        return;
    }
    static talvex::testing::MicFeeder mic;
    const auto format = state.range(0) == 0 ? DictationRecorder::RecordingFormat::wav
                                            : DictationRecorder::RecordingFormat::m4a;
    for (auto _ : state) {
        DictationRecorder recorder;
        const auto start = Clock::now();
        recorder.start(format);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.PauseTiming();
        if (auto path = recorder.stop()) std::filesystem::remove(*path);
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 0 ? "wav" : "m4a");
}
BENCHMARK(BM_RecorderStart)->DenseRange(0, 1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const long before = residentKiB();
    const auto start = Clock::now();
    PocketSphinxRecognizer::preload();
    const bool loaded = PocketSphinxRecognizer::waitUntilLoaded();
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("speech model: %s in %.2f s, resident memory +%ld KiB (%ld -> %ld KiB)\n",
                loaded ? "loaded" : "NOT loaded", loadSeconds, residentKiB() - before, before, residentKiB());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
