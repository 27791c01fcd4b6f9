#include "platform/CaptureSession.h"

#include "core/SerialQueue.h"
#include "core/SteadyClock.h"
#include "platform/AudioDevices.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace talvex {

namespace {

// Opens run here, one at a time, so no caller waits for the sound server.
SerialQueue& captureQueue() {
    static auto* queue = new SerialQueue("talvex.capture");  // never destroyed: opens may be queued at exit
    return *queue;
}

}  // namespace

CaptureSession::CaptureSession(Options options) : options_(std::move(options)) {
    if (!options_.opener) options_.opener = &AudioCaptureStream::start;
    if (!options_.clock) options_.clock = &steadySeconds;
    if (!options_.isBluetooth) options_.isBluetooth = &isBluetoothCaptureSource;
    const double seconds = std::clamp(options_.ringSeconds, 0.0, 60.0);
    ring_.resize(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(seconds * kCaptureSampleRate))));
}

CaptureSession::~CaptureSession() { stopStream(); }

std::shared_ptr<CaptureSession> CaptureSession::openAsync(Options options) {
    std::shared_ptr<CaptureSession> session(new CaptureSession(std::move(options)));
    captureQueue().async([session] { session->runOpen(); });
    return session;
}

std::shared_ptr<CaptureSession> CaptureSession::open(Options options) {
    std::shared_ptr<CaptureSession> session(new CaptureSession(std::move(options)));
    session->runOpen();
    return session;
}

void CaptureSession::runOpen() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::opening) return;  // closed before the open began
    }
    if (options_.skipBluetooth && options_.isBluetooth(options_.sourceName)) {
        std::lock_guard lock(mutex_);
        if (state_ == State::opening) state_ = State::skipped;
        changed_.notify_all();
        return;
    }
    std::string error;
    // The handler may run before the opener returns: the session outlives its stream.
    auto stream = options_.opener(
        options_.sourceName, [this](const std::int16_t* samples, std::size_t count) { onCapture(samples, count); },
        error);
    std::unique_lock lock(mutex_);
    if (state_ == State::closed) {
        lock.unlock();
        if (stream) stream->stop();  // closed while opening: the microphone goes off at once
        return;
    }
    if (!stream) {
        state_ = State::failed;
        error_ = error.empty() ? "The microphone could not be opened." : error;
    } else {
        sourceName_ = stream->sourceName();
        stream_ = std::move(stream);
        state_ = State::running;
    }
    changed_.notify_all();
}

CaptureSession::State CaptureSession::waitUntilOpened(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)),
                      [this] { return state_ != State::opening; });
    return state_;
}

CaptureSession::State CaptureSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string CaptureSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string CaptureSession::sourceName() const {
    std::lock_guard lock(mutex_);
    return sourceName_;
}

bool CaptureSession::streamEnded() const {
    std::lock_guard lock(mutex_);
    return state_ == State::running && stream_ && stream_->ended();
}

void CaptureSession::onCapture(const std::int16_t* samples, std::size_t count) {
    if (!samples || count == 0) return;
    const double now = options_.clock();
    std::lock_guard lock(mutex_);
    if (state_ == State::closed) return;
    if (!firstArrival_) firstArrival_ = now;
    lastArrival_ = now;
    // What the ring owes late subscribers goes out before new audio can
    // overwrite it.
    deliverLocked(deliverLimit_);
    appendLocked(samples, count);
    deliverLocked(deliverLimit_);
    changed_.notify_all();
}

void CaptureSession::appendLocked(const std::int16_t* samples, std::size_t count) {
    const std::size_t size = ring_.size();
    // Only the newest `size` samples of a large fragment can stay.
    const std::size_t skip = count > size ? count - size : 0;
    std::uint64_t position = captured_ + skip;
    for (std::size_t i = skip; i < count; ++i, ++position) ring_[position % size] = samples[i];
    captured_ += count;
}

void CaptureSession::deliverLocked(std::uint64_t limit) {
    const std::uint64_t end = std::min(captured_, limit);
    const std::uint64_t oldest = captured_ - std::min<std::uint64_t>(captured_, ring_.size());
    const std::size_t size = ring_.size();
    for (auto& s : subscriptions_) {
        const std::uint64_t stop = s.until ? std::min(end, *s.until) : end;
        // Audio that left the ring before it could be delivered is lost for
        // this subscriber (it fell more than the ring behind); it continues.
        if (s.next < oldest) s.next = oldest;
        while (s.next < stop) {
            const std::size_t at = s.next % size;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stop - s.next, size - at));
            s.subscriber(ring_.data() + at, n);
            s.next += n;
        }
    }
}

CaptureSession::SubscriptionId CaptureSession::subscribe(Subscriber subscriber, std::optional<std::uint64_t> from,
                                                         std::optional<std::uint64_t> until) {
    std::lock_guard lock(mutex_);
    const std::uint64_t oldest = captured_ - std::min<std::uint64_t>(captured_, ring_.size());
    const SubscriptionId id = ++lastId_;
    // The ring's part is delivered with the next fragment, on the capture
    // thread, ahead of it; so every call of a subscriber comes from one thread.
    subscriptions_.push_back({id, std::move(subscriber), std::max(from.value_or(oldest), oldest), until});
    return id;
}

void CaptureSession::unsubscribe(SubscriptionId id) {
    Subscriber released;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(), [id](const auto& s) { return s.id == id; });
    if (it == subscriptions_.end()) return;
    released = std::move(it->subscriber);
    subscriptions_.erase(it);
}

std::uint64_t CaptureSession::sampleAt(double moment) const {
    std::lock_guard lock(mutex_);
    if (!lastArrival_) return 0;
    const double offset = (moment - *lastArrival_) * kCaptureSampleRate;
    const double position = static_cast<double>(captured_) + offset;
    if (position <= 0) return 0;
    return static_cast<std::uint64_t>(std::llround(position));
}

std::uint64_t CaptureSession::samplesCaptured() const {
    std::lock_guard lock(mutex_);
    return captured_;
}

std::uint64_t CaptureSession::oldestBuffered() const {
    std::lock_guard lock(mutex_);
    return captured_ - std::min<std::uint64_t>(captured_, ring_.size());
}

std::optional<double> CaptureSession::firstSampleAt() const {
    std::lock_guard lock(mutex_);
    return firstArrival_;
}

bool CaptureSession::drainAndClose(double moment, double maxWaitSeconds) {
    const std::uint64_t target = sampleAt(moment + std::max(options_.latencySeconds, 0.0));
    bool complete;
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::opening || state_ == State::running) {
            // Nothing past the release reaches a subscriber from here on.
            deliverLimit_ = target;
            changed_.wait_for(lock, std::chrono::duration<double>(std::max(maxWaitSeconds, 0.0)), [&] {
                return captured_ >= target || (state_ != State::running && state_ != State::opening);
            });
        }
        complete = captured_ >= target;
    }
    stopStream();
    std::lock_guard lock(mutex_);
    // Whatever is still owed (the ring's part of a subscriber that joined
    // after the last fragment) is delivered here, after the stream stopped.
    if (state_ != State::closed) deliverLocked(target);
    state_ = State::closed;
    subscriptions_.clear();
    changed_.notify_all();
    return complete;
}

void CaptureSession::close() {
    {
        std::lock_guard lock(mutex_);
        state_ = State::closed;
        subscriptions_.clear();
        changed_.notify_all();
    }
    stopStream();
}

void CaptureSession::stopStream() {
    std::unique_ptr<AudioCaptureStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
    }
    // Outside the lock: the capture thread may be waiting for it inside onCapture.
    if (stream) stream->stop();
}

}  // namespace talvex
