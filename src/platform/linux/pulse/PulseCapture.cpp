// Record streams on the shared sound-server connection.
#include "platform/AudioCapture.h"
#include "platform/AudioDevices.h"
#include "platform/linux/pulse/PulseConnection.h"

#include <atomic>
#include <mutex>

namespace talvex {
namespace {

using pulse::MainloopLock;
using pulse::PulseConnection;

// About 20 ms per fragment: short enough for a fast first buffer and a live
// meter, long enough not to wake the server needlessly.
constexpr std::uint32_t kFragmentBytes = kCaptureSampleRate / 50 * sizeof(std::int16_t);

// Mono signed 16-bit little-endian record stream at kCaptureSampleRate. readable() hands samples
// to handler_ on the main loop's thread. ended() reads ended_ without the loop lock, so ended_ is
// atomic.
class PulseCaptureStream final : public AudioCaptureStream {
public:
    PulseCaptureStream(Handler handler) : handler_(std::move(handler)) {}
    ~PulseCaptureStream() override { stop(); }

    // lockReadyContext returns with the main loop locked, and MainloopLock takes over that lock,
    // so connectLocked runs locked and every return unlocks. An empty request goes straight to the
    // server default. A named source that fails is tried once more as the default, and `error`
    // then describes only that second attempt.
    bool open(const std::string& requested, std::string& error) {
        pa_context* context = PulseConnection::shared().lockReadyContext(error);
        if (!context) return false;
        // Must be set before connectLocked, which waits on it, and before stop(), which does
        // nothing while it is null.
        mainloop_ = PulseConnection::shared().mainloop();
        MainloopLock lock(mainloop_);
        if (!requested.empty() && connectLocked(context, requested, error)) return true;
        // A source that has gone (unplugged) must not cost the recording: use the default.
        return connectLocked(context, "", error);
    }

    // Can be called any number of times: stream_ is nulled, so the destructor's call after an
    // explicit stop does nothing. The callbacks are removed before the disconnect, so stateChanged
    // does not record our own disconnect as the server ending the stream, and the handler gets no
    // data after stop returns.
    void stop() override {
        if (!mainloop_) return;
        pa_threaded_mainloop_lock(mainloop_);
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(mainloop_);
    }

    [[nodiscard]] std::string sourceName() const override { return sourceName_; }
    [[nodiscard]] bool ended() const override { return ended_; }

private:
    // Needs the main loop locked. On failure fail() releases stream_ and leaves it null, so open's
    // second attempt starts fresh. The loop blocks in pa_threaded_mainloop_wait, which drops the
    // lock while waiting, until stateChanged's signal shows READY or a bad state.
    bool connectLocked(pa_context* context, const std::string& source, std::string& error) {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kCaptureSampleRate), 1};
        stream_ = pa_stream_new(context, "Talvex microphone", &sampleFormat, nullptr);
        if (!stream_) {
            error = std::string("Could not create a record stream: ") + pa_strerror(pa_context_errno(context));
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::stateChanged, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::readable, this);
        pa_buffer_attr attr{};
        // -1 lets the server pick every value except the fragment size.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // With a rate of 16000 Hz, for example, this is 16000 / 50 * 2 = 640 bytes, that is 320
        // samples or 20 ms.
        attr.fragsize = kFragmentBytes;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        // An empty name becomes nullptr, which records from the server's default source.
        if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0) {
            return fail(context, source, error);
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return fail(context, source, error);
            pa_threaded_mainloop_wait(mainloop_);
        }
        const char* actual = pa_stream_get_device_name(stream_);
        // Prefers the device the server actually opened. If it reports none, the requested name is
        // kept, which may be empty.
        sourceName_ = actual ? actual : source;
        return true;
    }

    // Reads the context's last error to build the message, then tears the stream down in the same
    // order as stop(), so nothing calls back into this object for a stream that is gone.
    bool fail(pa_context* context, const std::string& source, std::string& error) {
        error = "Could not record from " + (source.empty() ? std::string("the default microphone") : "'" + source + "'") +
                ": " + pa_strerror(pa_context_errno(context)) + ".";
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return false;
    }

    // Runs on the main loop thread. The signal wakes connectLocked's wait on every state change.
    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        // Our own stop() removes this callback first: an end seen here is the server's.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->ended_ = true;
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    // Drains every readable fragment in one call. Each successful peek with data or a hole is
    // paired with a drop. A fragment of 640 bytes reaches the handler as 320 samples. The handler
    // runs on the main loop thread with the loop locked.
    static void readable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            // No drop here: nothing was peeked.
            if (bytes == 0) return;  // nothing buffered after all
            // data == nullptr is a hole (lost audio); it is dropped, not filled.
            if (data) {
                self->handler_(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
            }
            pa_stream_drop(stream);
        }
    }

    Handler handler_;
    // The shared connection's loop, not owned here; used only to lock, wait and signal.
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string sourceName_;
    std::atomic<bool> ended_{false};
};

// Guards selection. setCaptureSourceSelection writes it, and start() and isBluetoothCaptureSource
// read it through captureSourceSelection.
std::mutex selectionMutex;
// nullopt and an empty string both end up as "" through value_or, and both mean the server
// default.
std::optional<std::string> selection;

}  // namespace

// Order of choice: the argument, then the stored selection, then, inside open, the server default.
// Returns nullptr with `error` filled when even the default cannot be opened.
std::unique_ptr<AudioCaptureStream> AudioCaptureStream::start(const std::string& sourceName, Handler handler,
                                                              std::string& error) {
    std::string source = sourceName;
    if (source.empty()) source = captureSourceSelection().value_or("");
    auto stream = std::make_unique<PulseCaptureStream>(std::move(handler));
    if (!stream->open(source, error)) return nullptr;
    return stream;
}

void setCaptureSourceSelection(std::optional<std::string> sourceName) {
    std::lock_guard lock(selectionMutex);
    selection = std::move(sourceName);
}

std::optional<std::string> captureSourceSelection() {
    std::lock_guard lock(selectionMutex);
    return selection;
}

}  // namespace talvex
