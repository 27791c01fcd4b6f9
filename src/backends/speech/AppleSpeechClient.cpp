#include "backends/speech/AppleSpeechClient.h"

#include "core/Semaphore.h"
#include "core/UnicodeText.h"
#include "backends/speech/SpeechRecognizer.h"
#include "platform/AudioFileReader.h"
#include "core/PlatformText.h"

#include <memory>
#include <mutex>

namespace talvex {

PlatformSpeechError::PlatformSpeechError(int code, const std::string& description)
    : std::runtime_error(description), domain_(platformText::platformSpeechErrorDomain), code_(code) {}

std::string AppleSpeechClient::localeForHint(const std::optional<std::string>& languageHint) {
    if (!languageHint || languageHint->empty()) return "en-IN";
    return asciiLowercased(*languageHint).rfind("hi", 0) == 0 ? "hi-IN" : "en-IN";
}

std::string AppleSpeechClient::transcribe(const std::filesystem::path& audioURL,
                                          const std::optional<std::string>& languageHint) {
    return transcribe(audioURL, languageHint, 90.0);
}

namespace {

// Filled by the recogniser's thread, read by the waiting caller.
struct Outcome {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> text;
    std::optional<std::string> error;
    Semaphore finished{0};
};

}  // namespace

std::string AppleSpeechClient::transcribe(const std::filesystem::path& audioURL,
                                          const std::optional<std::string>& languageHint, double timeoutSeconds) {
    const std::string locale = localeForHint(languageHint);
    auto recognizer = SpeechRecognizer::forLocale(locale);
    if (!recognizer || !recognizer->isAvailable()) {
        throw PlatformSpeechError(PlatformSpeechError::recognizerUnavailable,
                                  std::string(platformText::recognizerUnavailablePrefix) + locale + ".");
    }
    std::vector<std::int16_t> samples;
    try {
        samples = decodeAudioFile(audioURL, 16000);
    } catch (const AudioFileError& e) {
        throw PlatformSpeechError(PlatformSpeechError::unreadableAudio,
                                  std::string(e.what()) + " Choose an audio file that plays in a media player.");
    }

    auto outcome = std::make_shared<Outcome>();
    auto task = recognizer->recognitionTask(false, [outcome](const SpeechRecognitionResult* result,
                                                             const std::string* error) {
        std::lock_guard lock(outcome->mutex);
        if (outcome->done) return;  // only the first final result or error counts
        if (result && !result->isFinal) return;
        outcome->done = true;
        if (result) {
            outcome->text = result->text;
        } else {
            outcome->error = error ? *error : std::string("unknown error");
        }
        outcome->finished.signal();
    });
    constexpr std::size_t kChunk = 16000;  // one second at a time keeps the task's queue small
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
        task->append(samples.data() + at, std::min(kChunk, samples.size() - at));
    }
    task->endAudio();
    if (!outcome->finished.waitFor(timeoutSeconds)) {
        // The task runs on; its late result is ignored.
        throw PlatformSpeechError(PlatformSpeechError::timedOut, std::string(platformText::recognitionTimedOut));
    }
    std::lock_guard lock(outcome->mutex);
    if (outcome->error) {
        throw PlatformSpeechError(PlatformSpeechError::recognitionFailed, "Speech recognition failed: " + *outcome->error);
    }
    return asciiTrimmed(outcome->text.value_or(""));
}

}  // namespace talvex
