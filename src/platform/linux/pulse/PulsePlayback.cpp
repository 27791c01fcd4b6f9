// Sound cues: one playback stream at a time on the shared connection.
#include "platform/AudioPlayback.h"
#include "platform/linux/pulse/PulseConnection.h"

#include <algorithm>

namespace talvex {
namespace {

using pulse::MainloopLock;
using pulse::PulseConnection;

// Everything here runs with the main loop locked (callbacks run on its thread).
struct Cue {
    std::vector<float> samples;
    std::size_t written = 0;
    pa_stream* stream = nullptr;
    bool cancelled = false;  // cut off by a newer cue
    bool triggered = false;
};

Cue* current = nullptr;

void disconnect(Cue* cue) {
    // Only a ready stream can be disconnected; one still being created is
    // disconnected as soon as it is ready (see stateChanged).
    if (pa_stream_get_state(cue->stream) == PA_STREAM_READY) pa_stream_disconnect(cue->stream);
}

void cutOff(Cue* cue) {
    cue->cancelled = true;
    pa_stream_set_write_callback(cue->stream, nullptr, nullptr);
    disconnect(cue);
}

void stateChanged(pa_stream* stream, void* userdata) {
    auto* cue = static_cast<Cue*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && cue->cancelled) {
        pa_stream_disconnect(stream);
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        // The stream's last word: free it (the library keeps it alive until this returns).
        if (current == cue) current = nullptr;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        delete cue;
    }
}

void drained(pa_stream*, int, void* userdata) {
    auto* cue = static_cast<Cue*>(userdata);
    if (!cue->cancelled) pa_stream_disconnect(cue->stream);  // played out: let the output idle
}

void writable(pa_stream* stream, std::size_t bytes, void* userdata) {
    auto* cue = static_cast<Cue*>(userdata);
    const std::size_t remaining = (cue->samples.size() - cue->written) * sizeof(float);
    const std::size_t n = std::min(bytes, remaining) / sizeof(float) * sizeof(float);
    if (n > 0) {
        pa_stream_write(stream, cue->samples.data() + cue->written, n, nullptr, 0, PA_SEEK_RELATIVE);
        cue->written += n / sizeof(float);
        if (!cue->triggered) {
            // Start now rather than once the prebuffer is full: a short cue
            // might never fill it.
            cue->triggered = true;
            if (pa_operation* op = pa_stream_trigger(stream, nullptr, nullptr)) pa_operation_unref(op);
        }
    }
    if (cue->written == cue->samples.size()) {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        if (pa_operation* op = pa_stream_drain(stream, drained, cue)) pa_operation_unref(op);
    }
}

}  // namespace

bool playAudioCue(std::vector<float> samples, int sampleRate) {
    std::string error;
    pa_context* context = PulseConnection::shared().lockReadyContext(error);
    if (!context) return false;
    MainloopLock lock(PulseConnection::shared().mainloop());
    if (current) {
        cutOff(current);
        current = nullptr;
    }
    if (samples.empty()) return true;
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate), 1};
    pa_stream* stream = pa_stream_new(context, "Talvex cue", &sampleFormat, nullptr);
    if (!stream) return false;
    auto* cue = new Cue{std::move(samples), 0, stream, false, false};
    pa_stream_set_state_callback(stream, stateChanged, cue);
    pa_stream_set_write_callback(stream, writable, cue);
    // A short buffer, so the cue is heard soon after it is asked for.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(sampleRate / 10 * sizeof(float));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        delete cue;
        return false;
    }
    current = cue;
    return true;
}

}  // namespace talvex
