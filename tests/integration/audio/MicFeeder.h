#pragma once
// Speaks into the headless desktop's virtual microphone: writes 16 kHz mono
// 16-bit audio to its pipe at the pace of a real microphone, and silence
// whenever nothing is queued (the pipe source only delivers what is written).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvex::testing {

class MicFeeder {
public:
    // The pipe of $TALVEX_MIC_FIFO unless another is given.
    explicit MicFeeder(std::string fifoPath = "");
    ~MicFeeder();

    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    void enqueue(const std::vector<std::int16_t>& samples);
    // Blocks until everything queued has been written to the pipe.
    void waitUntilWritten();
    // The same with a deadline: false when the microphone stopped taking audio
    // (nothing records from it) before everything was written.
    bool waitUntilWritten(double timeoutSeconds);

private:
    void loop();

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::int16_t> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// A recognisable 50 ms pattern: a ramp no microphone produces by chance.
std::vector<std::int16_t> clickPattern(std::int16_t base = 10000);
// Index of `needle` in `haystack`, or -1.
long findSequence(const std::vector<std::int16_t>& haystack, const std::vector<std::int16_t>& needle);
// The samples of a 16-bit mono WAV file (the 44-byte header skipped).
std::vector<std::int16_t> readWavSamples(const std::string& path);

}  // namespace talvex::testing
