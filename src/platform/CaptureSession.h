#pragma once
// One microphone stream shared by everything that listens to it, with a short
// in-memory ring of the latest audio.
//
// A dictation opens one session as the hotkey goes down (before it is known to
// be a hold). Until someone subscribes, the audio only fills the ring. The file
// writer and the live recogniser then subscribe from a sample position — the
// ring's oldest sample, or the sample captured at a given moment — and receive
// the ring's content followed by the live audio, with no gap and no duplicate:
// the hand-off from ring to live delivery happens under the session's lock, on
// the capture thread, in the order the samples were captured. At the release,
// drainAndClose() waits (bounded) until the audio captured up to the release
// moment has arrived, delivers exactly up to that sample, and closes the stream.
//
// Sample positions are absolute: sample N is the N-th sample the stream has
// captured since it opened. A moment (steady clock seconds) maps to a position
// through the arrival time of the latest fragment (sampleAt).
//
// Built to be extended:
//  - a long-lived session (meetings: one per meeting) keeps running while its
//    subscribers change: subscribing a new file writer at a chunk boundary
//    sample and unsubscribing the old one after it is sample-exact
//    (subscribeRange with an end position hands the boundary over);
//  - a second session on a sink's monitor (sourceName) records the output;
//  - a session kept open by the wake-word listener already holds the pre-roll
//    in its ring: the dictation subscribes to it from sampleAt(key-down)
//    instead of opening its own.
//
// Threads: every method may be called from any thread but the capture thread,
// except that subscribers run on the capture thread (or on the thread that
// closes the session, for audio still owed to them then) under the session's
// lock: they must return quickly and must not call back into the session.
#include "platform/AudioCapture.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    using Opener = std::function<std::unique_ptr<AudioCaptureStream>(const std::string& sourceName,
                                                                      AudioCaptureStream::Handler handler,
                                                                      std::string& error)>;
    using Subscriber = std::function<void(const std::int16_t* samples, std::size_t count)>;
    using SubscriptionId = std::uint64_t;

    struct Options {
        // Empty: the source Talvex records from (its selection, else the default).
        std::string sourceName;
        // How much audio the ring keeps for late subscribers.
        double ringSeconds = 1.0;
        // Refuse to open a Bluetooth source: opening one can switch a headset's
        // profile, which a press that may never become a dictation must not do.
        bool skipBluetooth = false;
        // How long a sample takes from the microphone to a subscriber: a
        // fragment being filled (20 ms) plus the server's own buffering. A
        // drain waits for the audio up to its moment plus this.
        double latencySeconds = 0.03;
        // Defaults: AudioCaptureStream::start, the steady clock, and the sound
        // server's own answer for which source is Bluetooth.
        Opener opener;
        std::function<double()> clock;
        std::function<bool(const std::string& sourceName)> isBluetooth;
    };

    enum class State {
        opening,  // the stream is being opened
        running,  // audio flows into the ring and to the subscribers
        failed,   // the stream could not be opened (error() says why)
        skipped,  // not opened: the source is a Bluetooth one
        closed,   // closed by the owner
    };

    // Opens the stream on the capture queue's thread and returns at once.
    static std::shared_ptr<CaptureSession> openAsync(Options options);
    // Opens the stream on the calling thread; the state is running or failed
    // (or skipped) on return.
    static std::shared_ptr<CaptureSession> open(Options options);

    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Waits at most timeoutSeconds for an open in progress to end; the state.
    State waitUntilOpened(double timeoutSeconds);
    [[nodiscard]] State state() const;
    [[nodiscard]] std::string error() const;
    [[nodiscard]] std::string sourceName() const;
    // True once the running stream ended on the server's side (the sound
    // server restarted or went away): no more audio comes; open a new session.
    [[nodiscard]] bool streamEnded() const;

    // Adds a subscriber that receives every sample from position `from` on
    // (clamped to the oldest sample the ring still holds; a future position
    // skips the audio before it). Without `from`, from the ring's oldest sample.
    // With `until`, delivery ends before that position.
    SubscriptionId subscribe(Subscriber subscriber, std::optional<std::uint64_t> from = std::nullopt,
                             std::optional<std::uint64_t> until = std::nullopt);
    // No call of that subscriber runs or follows once this returns.
    void unsubscribe(SubscriptionId id);

    // The position of the sample captured at `moment` (steady clock seconds):
    // estimated from the latest fragment's arrival; 0 before any audio.
    [[nodiscard]] std::uint64_t sampleAt(double moment) const;
    // Samples captured so far; the oldest position the ring still holds.
    [[nodiscard]] std::uint64_t samplesCaptured() const;
    [[nodiscard]] std::uint64_t oldestBuffered() const;
    // Moment the first sample arrived (steady seconds), when one has.
    [[nodiscard]] std::optional<double> firstSampleAt() const;

    // Waits at most maxWaitSeconds until the audio captured up to `moment`
    // has arrived (its position is sampleAt(moment + latencySeconds): the
    // fragment still being filled at that moment arrives later), delivers
    // every subscriber exactly up to that sample (fewer on timeout), then
    // closes. Returns true when the audio was complete.
    bool drainAndClose(double moment, double maxWaitSeconds);
    // Closes at once: the stream stops, the ring is dropped, nothing more is
    // delivered. An open still in progress is closed as soon as it finishes.
    void close();

private:
    struct Subscription {
        SubscriptionId id;
        Subscriber subscriber;
        std::uint64_t next;                 // the next position it is owed
        std::optional<std::uint64_t> until;  // end, exclusive
    };

    explicit CaptureSession(Options options);
    void runOpen();
    void onCapture(const std::int16_t* samples, std::size_t count);  // capture thread
    // Lock held. Appends to the ring and gives every subscriber what it is owed
    // up to min(captured_, limit).
    void appendLocked(const std::int16_t* samples, std::size_t count);
    void deliverLocked(std::uint64_t limit);
    void stopStream();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::opening;
    std::string error_;
    std::string sourceName_;
    std::unique_ptr<AudioCaptureStream> stream_;

    std::vector<std::int16_t> ring_;  // circular; position p lives at p % ring_.size()
    std::uint64_t captured_ = 0;
    std::optional<double> lastArrival_;  // arrival of the sample at captured_ - 1
    std::optional<double> firstArrival_;
    std::uint64_t deliverLimit_ = UINT64_MAX;  // set by a drain: nothing past it is delivered
    std::vector<Subscription> subscriptions_;
    SubscriptionId lastId_ = 0;
};

// Any thread but the sound server's. True when the named source (empty: the
// one Talvex would record from) is a Bluetooth device.
bool isBluetoothCaptureSource(const std::string& sourceName);

}  // namespace talvex
