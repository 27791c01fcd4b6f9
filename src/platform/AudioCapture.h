#pragma once
// Microphone capture: 16 kHz, mono, signed 16-bit samples from a sound-server
// source. Several streams may run at once (the recorder and the live
// recogniser each open one on the same shared server connection).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace talvex {

inline constexpr int kCaptureSampleRate = 16000;

class AudioCaptureStream {
public:
    // Called on the sound server's thread with each captured fragment (about
    // 20 ms). Must return quickly and must not call stop() on its own stream.
    using Handler = std::function<void(const std::int16_t* samples, std::size_t count)>;

    // Any thread but the sound server's. Opens a record stream on `sourceName`
    // (empty: the source Talvex records from — the one selected with
    // setCaptureSourceSelection, else the system default) and returns once it
    // is recording, so every sample after the return reaches `handler`.
    // A named source that has vanished falls back to the system default.
    // Returns nothing and fills `error` when the sound server cannot record.
    static std::unique_ptr<AudioCaptureStream> start(const std::string& sourceName, Handler handler,
                                                     std::string& error);

    virtual ~AudioCaptureStream() = default;
    // Any thread but the sound server's. No handler call runs or follows once
    // this returns. Idempotent; the destructor stops too.
    virtual void stop() = 0;
    // The source actually recorded from.
    [[nodiscard]] virtual std::string sourceName() const = 0;
    // Any thread. True once the stream ended without stop(): the sound server
    // went away (restarted, crashed) or removed the source. No audio follows.
    [[nodiscard]] virtual bool ended() const { return false; }
};

}  // namespace talvex
