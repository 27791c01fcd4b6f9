#pragma once
// A microphone the test drives: it hands out streams whose fragments the test
// pushes, and a clock the test sets. Pushing and stopping share one lock, as
// the sound server's thread lock does for real streams.
#include "platform/CaptureSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvex::testing {

struct FakeMicrophone {
    std::mutex mutex;
    AudioCaptureStream::Handler handler;
    int opens = 0;
    std::atomic<int> stops{0};
    std::string failWith;            // the next open fails with this error
    std::atomic<double> now{100.0};  // the session's clock
    std::int16_t nextValue = 0;      // fragments count upwards: sample N holds N mod 30000

    [[nodiscard]] bool live() {
        std::lock_guard lock(mutex);
        return static_cast<bool>(handler);
    }
    // Captures `count` samples arriving at the clock's current time. False
    // when no stream is open.
    bool push(std::size_t count) {
        std::lock_guard lock(mutex);
        std::vector<std::int16_t> samples(count);
        for (auto& s : samples) {
            s = nextValue;
            nextValue = static_cast<std::int16_t>((nextValue + 1) % 30000);
        }
        if (!handler) return false;
        handler(samples.data(), samples.size());
        return true;
    }
    // Advances the clock by the fragment's length, then pushes it.
    bool pushTimed(std::size_t count) {
        now = now + static_cast<double>(count) / kCaptureSampleRate;
        return push(count);
    }

};

class FakeCaptureStream final : public AudioCaptureStream {
public:
    explicit FakeCaptureStream(std::shared_ptr<FakeMicrophone> mic) : mic_(std::move(mic)) {}
    ~FakeCaptureStream() override { stop(); }
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        std::lock_guard lock(mic_->mutex);
        mic_->handler = nullptr;
        ++mic_->stops;
    }
    [[nodiscard]] std::string sourceName() const override { return "fake-mic"; }

private:
    std::shared_ptr<FakeMicrophone> mic_;
    bool stopped_ = false;
};

inline CaptureSession::Options fakeCaptureOptions(const std::shared_ptr<FakeMicrophone>& mic,
                                                  double ringSeconds = 1.0) {
    CaptureSession::Options o;
    o.ringSeconds = ringSeconds;
    o.latencySeconds = 0;  // a sample reaches the session the moment it is pushed
    o.opener = [m = mic](const std::string&, AudioCaptureStream::Handler handler,
                         std::string& error) -> std::unique_ptr<AudioCaptureStream> {
        std::lock_guard lock(m->mutex);
        ++m->opens;
        if (!m->failWith.empty()) {
            error = m->failWith;
            m->failWith.clear();
            return nullptr;
        }
        m->handler = std::move(handler);
        return std::make_unique<FakeCaptureStream>(m);
    };
    o.clock = [mic] { return mic->now.load(); };
    o.isBluetooth = [](const std::string&) { return false; };
    return o;
}

// True when `samples` is the counting sequence starting at position `from`.
inline bool isCountingFrom(const std::vector<std::int16_t>& samples, std::uint64_t from) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != static_cast<std::int16_t>((from + i) % 30000)) return false;
    return true;
}

}  // namespace talvex::testing
