#pragma once
// Live recognition next to the file recorder: streams the microphone into the
// local recogniser while a dictation or meeting is recorded, and offers the
// running transcript, the input level and, at the end, a final transcript.
#include "core/Semaphore.h"
#include "backends/speech/SpeechRecognizer.h"
#include "platform/AudioCapture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvex {

class LiveDictationStreamer {
public:
    // Lives until the process ends.
    static LiveDictationStreamer& shared();

    using TranscriptCallback = std::function<void(const std::string&)>;

    // Main thread. Begins a stream after tearing down any previous one. The
    // locale is "hi-IN" for a hint starting with "hi", the hint itself for any
    // other non-empty hint, "en-US" without one. Without a recogniser for the
    // locale, or when the microphone cannot record, it prints why and stays idle.
    void start(const std::optional<std::string>& languageHint);

    // Main thread. Stops feeding audio and asks for the final result.
    void signalEndOfAudio();

    // Worker thread (blocks at most `timeout` seconds). The stream's final
    // text, else the latest running transcript; then tears the stream down.
    std::string collectFinalTranscript(double timeout);

    // Any thread. Aborts the stream.
    void stopImmediate();

    // Main thread. Receives every new running transcript on the main thread.
    // Cleared with an empty function.
    void setTranscriptCallback(TranscriptCallback callback);

    // Any thread.
    [[nodiscard]] std::string currentBestTranscript() const;
    [[nodiscard]] bool isRunning() const { return isRunning_.load(); }
    // True once the current stream's final text is fixed.
    [[nodiscard]] bool hasFinalResult() const;
    // Level in dBFS of the latest 1024 captured samples; −160 when silent or idle.
    [[nodiscard]] float currentAudioLevelDb() const { return currentAudioLevelDb_.load(); }

    // Any thread. The locale a hint selects (see start).
    static std::string localeForHint(const std::optional<std::string>& languageHint);

    // For tests and other audio sources: starts a stream whose audio is fed
    // through feed() instead of the microphone. Any thread.
    bool startWithoutMicrophone(const std::optional<std::string>& languageHint);
    // Any thread. Audio for a stream started without the microphone.
    void feed(const std::int16_t* samples, std::size_t count);

    LiveDictationStreamer();
    ~LiveDictationStreamer();
    LiveDictationStreamer(const LiveDictationStreamer&) = delete;
    LiveDictationStreamer& operator=(const LiveDictationStreamer&) = delete;

private:
    bool begin(const std::optional<std::string>& languageHint, bool withMicrophone);
    void onResult(std::uint64_t generation, const SpeechRecognitionResult* result, const std::string* error);
    void tearDown();  // mutex_ held
    static void print(const std::string& line);

    mutable std::mutex mutex_;
    // The transcript callback, shared with deliveries queued to the main thread.
    struct CallbackBox;
    std::shared_ptr<CallbackBox> box_;
    // Lets recogniser threads that outlive this object find it gone.
    struct Guard;
    std::shared_ptr<Guard> guard_;
    std::string currentBestTranscript_;
    std::atomic<bool> isRunning_{false};
    std::atomic<float> currentAudioLevelDb_{-160.0f};
    std::unique_ptr<AudioCaptureStream> engine_;
    std::shared_ptr<SpeechRecognitionTask> recognitionTask_;
    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::optional<std::string> finalResult_;
    std::shared_ptr<Semaphore> finalSemaphore_ = std::make_shared<Semaphore>(0);
    bool didSignalFinal_ = false;
    std::uint64_t generation_ = 0;  // results of an older stream are ignored

    struct Meter;  // level computation of the capture thread
    std::shared_ptr<Meter> meter_;
};

}  // namespace talvex
