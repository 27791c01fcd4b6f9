// Figures for the event-device keyboard, on a FIFO standing in for a device:
// the time from a record written to the handler on the main thread, the
// hold-to-talk start through the hotkey listener (its 0.18 s threshold taken
// off), the decoder's cost per record, and the reader's CPU while idle.
//   build-test/bench_evdev
#include <benchmark/benchmark.h>

#include "TempDir.h"
#include "input/HotkeyListener.h"
#include "input/ListenerScheduler.h"
#include "platform/linux/evdev/EvdevKeySource.h"
#include "platform/linux/evdev/EvdevReader.h"

#include <QCoreApplication>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

using namespace talvex;
using Clock = std::chrono::steady_clock;

// Creates count FIFOs named event0, event1 and so on in a temporary folder and points the key
// source's access options at them. The probe accepts every descriptor as a keyboard, so no real
// device or login session is needed.
struct FifoKeyboards {
    testing::TempDir dir{"talvex-bench-evdev"};
    evdev::EvdevKeySource::Options options;

    explicit FifoKeyboards(int count) {
        for (int i = 0; i < count; ++i)
            ::mkfifo((dir.path / ("event" + std::to_string(i))).c_str(), 0600);
        options.access.folder = dir.path.string();
        options.access.open = [](const std::string& path) {
            // O_NONBLOCK lets the read end of a FIFO open without waiting for a writer. A failure
            // is returned as a negative errno.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 ? fd : -errno;
        };
        options.access.probe = [](int) { return std::optional<evdev::KeyboardInfo>(evdev::KeyboardInfo{}); };
        options.followLoginSession = false;
    }
    // Opens a FIFO's write end without blocking. Under POSIX this fails while no reader has the
    // FIFO open, which is why each benchmark calls it only after starting the source or listener.
    int writer(int index) const {
        return ::open((dir.path / ("event" + std::to_string(index))).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
};

// Writes one key record followed by a SYN_REPORT, the frame a device emits for each change. A
// single write this small reaches the FIFO in one piece.
void writeKey(int fd, unsigned short code, int value) {
    input_event records[2]{};
    records[0].type = EV_KEY;
    records[0].code = code;
    records[0].value = value;
    records[1].type = EV_SYN;
    records[1].code = SYN_REPORT;
    [[maybe_unused]] ssize_t n = ::write(fd, records, sizeof(records));
}

// Pumps the Qt event loop so that handlers queued to the main thread run. Returns false once more
// than 2 s have passed since start.
bool spinUntil(const std::function<bool()>& done, Clock::time_point start) {
    while (!done()) {
        if (Clock::now() - start > std::chrono::seconds(2)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

void BM_EvdevRecordToHandler(benchmark::State& state) {
    FifoKeyboards keyboards(1);
    evdev::EvdevKeySource source(keyboards.options);
    int received = 0;
    source.start({}, [&](const KeyEvent&) { ++received; });
    const int fd = keyboards.writer(0);
    bool down = true;
    for (auto _ : state) {
        // The count is captured before writing, so the iteration ends when the handler has run
        // exactly once more.
        const int want = received + 1;
        const auto start = Clock::now();
        writeKey(fd, KEY_F12, down ? 1 : 0);
        if (!spinUntil([&] { return received >= want; }, start)) {
            state.SkipWithError("the event never arrived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Alternates press and release, so the records form ordinary keystrokes.
        down = !down;
    }
    ::close(fd);
    source.stop();
}
BENCHMARK(BM_EvdevRecordToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

// Left Control held: the listener reports the hold 0.18 s after the key went
// down. The figure is how late past that threshold the report comes.
void BM_EvdevHoldStartPastThreshold(benchmark::State& state) {
    FifoKeyboards keyboards(1);
    bool pressed = false;
    // The hold callback sets pressed. The listener reads its own EvdevKeySource over the same FIFO
    // and is given mainThreadScheduler, so its report arrives through spinUntil's event pumping.
    HotkeyListener listener(HotkeyConfig{59, {}}, [&](bool on) { pressed = on; }, {}, {},
                            std::make_unique<evdev::EvdevKeySource>(keyboards.options), mainThreadScheduler());
    listener.start();
    const int fd = keyboards.writer(0);
    double worst = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        writeKey(fd, KEY_LEFTCTRL, 1);
        if (!spinUntil([&] { return pressed; }, start)) {
            state.SkipWithError("the hold never started");
            break;
        }
        // The elapsed time minus holdToRecordThreshold: a report 0.183 s after the press gives
        // 0.003 s. worst keeps the maximum, because the manual time reports only the average.
        const double late = std::chrono::duration<double>(Clock::now() - start).count() - HotkeyListener::holdToRecordThreshold;
        worst = std::max(worst, late);
        state.SetIterationTime(late);
        writeKey(fd, KEY_LEFTCTRL, 0);
        spinUntil([&] { return !pressed; }, Clock::now());
        // Further apart than the double-press interval, so every press is a fresh hold.
        const auto pause = Clock::now();
        spinUntil([&] { return Clock::now() - pause > std::chrono::milliseconds(400); }, pause);
    }
    state.counters["worst_ms"] = worst * 1000;
    ::close(fd);
    listener.stop();
}
BENCHMARK(BM_EvdevHoldStartPastThreshold)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// Decodes four records directly (Control down, C down, C up, Control up), with no FIFO or thread.
// Items processed counts records, not iterations.
void BM_DecodeRecords(benchmark::State& state) {
    evdev::EvdevDecoder decoder;
    input_event records[4]{};
    const unsigned short codes[] = {KEY_LEFTCTRL, KEY_C, KEY_C, KEY_LEFTCTRL};
    const int values[] = {1, 1, 0, 0};
    for (int i = 0; i < 4; ++i) {
        records[i].type = EV_KEY;
        records[i].code = codes[i];
        records[i].value = values[i];
    }
    int events = 0;
    const auto sink = [&](const KeyEvent&) { ++events; };
    for (auto _ : state)
        for (const input_event& r : records) decoder.decode(1, r, 0, sink);
    // Keeps the sink's count observable, so the decode calls are not optimised away.
    benchmark::DoNotOptimize(events);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_DecodeRecords);

// CPU time of the whole process, all threads included, so the reader thread's work is counted.
double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Four keyboards open and the folder watched, nobody typing: the reader
// thread should sleep in poll() and cost nothing.
void BM_EvdevIdleCpu(benchmark::State& state) {
    FifoKeyboards keyboards(4);
    evdev::EvdevKeySource source(keyboards.options);
    source.start({}, [](const KeyEvent&) {});
    int writers[4];
    // Each FIFO gets a writer that stays open until after the measurement, so every reader has a
    // peer, as a present device would.
    for (int i = 0; i < 4; ++i) writers[i] = keyboards.writer(i);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        // Only the main thread sleeps and it processes no events, so any CPU counted comes from
        // other threads of the process, such as the reader.
        QThread::sleep(5);
        cpu += processCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Two scales of one ratio: 5 ms of CPU over 5 s of wall time gives 0.1 percent and 1 ms per
    // second.
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
    for (int fd : writers) ::close(fd);
    source.stop();
}
BENCHMARK(BM_EvdevIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The QCoreApplication must exist before any benchmark runs, since they pump its event loop and
// schedule work to the main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
