#pragma once
// A speech recogniser that turns a stream of 16 kHz mono 16-bit audio into
// text: the whole text so far while audio arrives, a final text after the end
// of the audio. Other engines can implement the same interface.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

struct SpeechRecognitionResult {
    std::string text;  // the whole transcript so far
    bool isFinal = false;
    // The audio the recogniser had heard when it made this result (samples
    // since the task began); 0 when it does not say.
    std::uint64_t samplesHeard = 0;
    // Final results, when the recogniser measures them (else 0): seconds from
    // having taken in the last audio to this result (what a user waits for
    // once recognition keeps up with the audio), and seconds spent since the
    // task had its model (not counting the model's loading).
    double secondsAfterAudio = 0;
    double recognitionSeconds = 0;
};

// Exactly one of `result` and `error` is set. Runs on the task's own thread,
// repeatedly; after a final result or an error no further call follows.
using SpeechResultHandler =
    std::function<void(const SpeechRecognitionResult* result, const std::string* error)>;

// A running recognition. Any thread; none of the calls blocks but
// waitForBacklog.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Blocks until at most `samples` appended samples still wait to be
    // recognised, the task has finished, or `timeoutSeconds` have passed;
    // false only when the time ran out. A producer faster than recognition (a
    // file being decoded) uses it to keep memory bounded. By default the
    // engine takes audio as fast as it comes and this returns at once.
    virtual bool waitForBacklog(std::size_t samples, double timeoutSeconds) {
        (void)samples;
        (void)timeoutSeconds;
        return true;
    }
    // 16 kHz mono samples. Ignored after endAudio() or cancel().
    virtual void append(const std::int16_t* samples, std::size_t count) = 0;
    // No more audio: the final result (or an error) follows.
    virtual void endAudio() = 0;
    // Stops recognition; a last error call ("cancelled") may follow unless the
    // final result was already delivered.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Any thread. The recogniser for a locale such as "en-US", or nullptr when
    // no local recogniser serves that language.
    static std::shared_ptr<SpeechRecognizer> forLocale(std::string_view locale);

    // Any thread. Starts loading the local models in the background so that
    // the first recognition does not wait; returns at once. Call once after
    // start-up; later calls do nothing.
    static void preload();

    [[nodiscard]] virtual std::string engineName() const = 0;
    [[nodiscard]] virtual std::string localeIdentifier() const = 0;
    // False when the engine's model cannot be loaded.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // True when recognition never leaves the machine.
    [[nodiscard]] virtual bool supportsOnDeviceRecognition() const = 0;

    // Any thread. Partial results are delivered only when asked for.
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(bool reportPartialResults,
                                                                   SpeechResultHandler handler) = 0;
};

// True for locales served by the English model: "en", "en-*", "en_*" in any case.
bool isEnglishLocale(std::string_view locale);

}  // namespace talvex
