// Figures for meeting recording:
//  - CPU of a meeting recording with its live preview, the audio arriving at
//    the pace of speech: the chunk recorder (microphone and an idle system
//    sound source mixed, WAV chunks rolled every 5 s) and the preview
//    recogniser fed from it — what Talvex adds on top of the sound server;
//  - resident memory over a long meeting (30 minutes: run with
//    --benchmark_filter=Memory; its minutes are printed as they pass);
//  - chunk transcription time with the local recogniser, per audio second.
// Run: build-test/bench_meetings (no desktop needed)
#include "backends/speech/AppleSpeechClient.h"
#include "backends/speech/LiveDictationStreamer.h"
#include "meetings/MeetingRecorder.h"
#include "platform/AudioFileReader.h"
#include "platform/AudioFileWriter.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace talvex;
using Clock = std::chrono::steady_clock;

std::string testFile(const std::string& name) { return std::string(TALVEX_SPHINX_TESTDATA) + "/" + name; }

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// About `seconds` of read speech, the test recordings one after another.
std::vector<std::int16_t> speech(double seconds) {
    const char* names[] = {"librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
                           "librivox/sense_and_sensibility_01_austen_64kb-0890.wav"};
    std::vector<std::int16_t> all;
    while (all.size() < seconds * 16000) {
        for (const char* n : names) {
            auto s = decodeAudioFile(testFile(n), 16000);
            all.insert(all.end(), s.begin(), s.end());
        }
    }
    all.resize(static_cast<std::size_t>(seconds * 16000));
    return all;
}

// Two sources the benchmark feeds itself, as the sound server's thread would.
struct Sources {
    std::mutex mutex;
    std::map<std::string, AudioCaptureStream::Handler> live;
    struct Stream : AudioCaptureStream {
        Sources* owner;
        std::string name;
        Stream(Sources* o, std::string n) : owner(o), name(std::move(n)) {}
        void stop() override {
            std::lock_guard lock(owner->mutex);
            owner->live.erase(name);
        }
        std::string sourceName() const override { return name; }
    };
    CaptureSession::Opener opener() {
        return [this](const std::string& source, AudioCaptureStream::Handler h, std::string&) {
            std::lock_guard lock(mutex);
            const std::string name = source.empty() ? "mic" : source;
            live[name] = std::move(h);
            return std::unique_ptr<AudioCaptureStream>(std::make_unique<Stream>(this, name));
        };
    }
    void feed(const std::string& name, const std::int16_t* s, std::size_t n) {
        AudioCaptureStream::Handler h;
        {
            std::lock_guard lock(mutex);
            auto it = live.find(name);
            if (it == live.end()) return;
            h = it->second;
        }
        h(s, n);
    }
};

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct MeetingRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int chunks = 0;
};

// A meeting of `seconds` at the pace of speech (a minute of read speech over
// and over) with 5-second chunks and the preview; `everySecond` is called
// once per second of audio.
MeetingRun paceMeeting(double seconds, const std::function<void(int second)>& everySecond) {
    const auto audio = speech(60);
    const std::vector<std::int16_t> silence(320, 0);
    const auto folder = std::filesystem::temp_directory_path() / "talvex-bench-meeting";
    MeetingRun run;
    {
        Sources sources;
        std::mutex postedMutex;
        std::vector<std::function<void()>> posted;
        LiveDictationStreamer preview;
        preview.startWithoutMicrophone(std::string("en-US"));
        MeetingRecorder recorder;
        recorder.onAudio = [&](const std::int16_t* s, std::size_t n) { preview.feed(s, n); };
        recorder.onChunkReady = [&](const MeetingChunkFile& c) {
            ++run.chunks;
            std::filesystem::remove(c.file);  // transcribed and deleted, as in Talvex
        };
        MeetingRecorder::Options o;
        o.folder = folder;
        o.chunkSeconds = 5;
        o.captureSystemSound = true;
        o.systemSource = "monitor";
        o.opener = sources.opener();
        o.post = [&](std::function<void()> f) {
            std::lock_guard lock(postedMutex);
            posted.push_back(std::move(f));
        };
        recorder.start(o);
        const auto start = Clock::now();
        const double cpu0 = processCpuSeconds();
        const auto fragments = static_cast<std::size_t>(seconds * 50);
        for (std::size_t i = 0; i < fragments; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
            const std::size_t at = (i * 320) % (audio.size() - 320);
            sources.feed("mic", audio.data() + at, 320);
            if (i % 50 == 0 && everySecond) everySecond(static_cast<int>(i / 50));
            // The idle output delivers nothing most of the time.
            if (i % 10 == 0) sources.feed("monitor", silence.data(), silence.size());
            std::vector<std::function<void()>> jobs;
            {
                std::lock_guard lock(postedMutex);
                jobs.swap(posted);
            }
            for (auto& j : jobs) j();
        }
        run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.cpuSeconds = processCpuSeconds() - cpu0;
        (void)recorder.stop();
        preview.stopImmediate();
        std::filesystem::remove_all(folder);
    }
    return run;
}

void BM_MeetingRecordingWithPreviewCpu(benchmark::State& state) {
    double cpuShare = 0;
    int chunks = 0;
    for (auto _ : state) {
        const MeetingRun run = paceMeeting(static_cast<double>(state.range(0)), nullptr);
        cpuShare += run.cpuSeconds / run.wallSeconds;
        chunks += run.chunks;
        state.SetIterationTime(run.wallSeconds);
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpuShare / static_cast<double>(state.iterations());
    state.counters["chunks_rolled"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MeetingRecordingWithPreviewCpu)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_MeetingMemory(benchmark::State& state) {
    double first = 0, last = 0, peak = 0, cpuShare = 0;
    for (auto _ : state) {
        const MeetingRun run = paceMeeting(static_cast<double>(state.range(0)), [&](int second) {
            const double rss = residentMiB();
            if (second == 60) first = rss;  // after the first minute: the model and buffers are loaded
            last = rss;
            peak = std::max(peak, rss);
            if (second % 60 == 0) std::fprintf(stderr, "minute %d: %.1f MiB resident\n", second / 60, rss);
        });
        cpuShare = run.cpuSeconds / run.wallSeconds;
        state.SetIterationTime(run.wallSeconds);
    }
    state.counters["rss_after_1_min_MiB"] = first;
    state.counters["rss_at_end_MiB"] = last;
    state.counters["rss_peak_MiB"] = peak;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpuShare;
}
BENCHMARK(BM_MeetingMemory)->Arg(1800)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One chunk (a WAV file like the recorder's) through the local recogniser.
void BM_ChunkTranscriptionLocalRecogniser(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const auto audio = speech(seconds);
    const auto file = std::filesystem::temp_directory_path() / "talvex-bench-chunk.wav";
    std::string error;
    {
        auto writer = AudioFileWriter::create(file, AudioFileKind::wav, 16000, 0, error);
        writer->write(audio.data(), audio.size());
        writer->finish();
    }
    std::size_t words = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string text = AppleSpeechClient::transcribe(file, std::nullopt);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
    }
    state.counters["audio_s"] = seconds;
    state.counters["words"] = static_cast<double>(words);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ChunkTranscriptionLocalRecogniser)->Arg(30)->Arg(180)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
