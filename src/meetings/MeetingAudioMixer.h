#pragma once
// Mixes two 16 kHz mono streams (the microphone and what the desktop plays)
// into one, as their fragments arrive. The streams are not clocked together:
// samples are paired in arrival order, and a stream that falls more than
// `maxLagSamples` behind counts as silence for what the other delivered, so a
// source that delivers nothing (a suspended output) never holds the other up.
//
// Threads: push() and flush() from any thread (the capture threads); the
// output runs on the calling thread under the mixer's lock and must not call
// back into the mixer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace talvex {

class MeetingAudioMixer {
public:
    using Output = std::function<void(const std::int16_t* samples, std::size_t count)>;

    MeetingAudioMixer(std::size_t maxLagSamples, Output output);

    // input 0 or 1.
    void push(int input, const std::int16_t* samples, std::size_t count);
    // Hands on whatever is still buffered, the missing side as silence.
    void flush();

    // Sum with saturation.
    static std::int16_t mix(std::int16_t a, std::int16_t b);

private:
    void emitLocked(std::size_t pairs, std::size_t aloneFrom0, std::size_t aloneFrom1);

    const std::size_t maxLag_;
    Output output_;
    std::mutex mutex_;  // guards the buffers and every call of output_
    std::vector<std::int16_t> pending_[2];
    std::vector<std::int16_t> out_;
};

}  // namespace talvex
