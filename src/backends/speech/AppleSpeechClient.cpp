/*
 * Transcribes one audio file with the platform recogniser: it picks a locale, opens a recognition
 * task and feeds it 16 kHz samples while the file is still being decoded. The task's callback
 * fills a shared Outcome with its first final result or error and signals a semaphore, which the
 * caller waits on after ending the audio. The deadline grows with the samples fed, and both the
 * backlog wait and the final wait use what is left of it. Every failure leaves as a
 * PlatformSpeechError with its own code.
 */
#include "backends/speech/AppleSpeechClient.h"

#include "core/Semaphore.h"
#include "core/TalvexLogger.h"
#include "core/UnicodeText.h"
#include "backends/speech/SpeechRecognizer.h"
#include "platform/AudioFileReader.h"
#include "core/PlatformText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace talvex {

PlatformSpeechError::PlatformSpeechError(int code, const std::string& description)
    : std::runtime_error(description), domain_(platformText::platformSpeechErrorDomain), code_(code) {}

std::string AppleSpeechClient::localeForHint(const std::optional<std::string>& languageHint) {
    if (!languageHint || languageHint->empty()) return "en-IN";
    // Matched by prefix after ASCII lowercasing: "HI" and "hindi" give hi-IN, while "en-GB" or
    // "de" give en-IN.
    return asciiLowercased(*languageHint).rfind("hi", 0) == 0 ? "hi-IN" : "en-IN";
}

std::string AppleSpeechClient::transcribe(const std::filesystem::path& audioURL,
                                          const std::optional<std::string>& languageHint) {
    return transcribe(audioURL, languageHint, RecognitionDeadline{});
}

namespace {

// The rate the decoder converts to, and the divisor that turns sample counts into seconds.
constexpr int kRecognitionSampleRate = 16000;
// Audio queued for the recogniser while a file is decoded: four seconds.
constexpr std::size_t kBacklogSamples = 4 * kRecognitionSampleRate;

// Filled by the recogniser's thread, read by the waiting caller.
struct Outcome {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> text;
    std::optional<std::string> error;
    double secondsAfterAudio = 0;
    double recognitionSeconds = 0;
    Semaphore finished{0};
};

// Stops the decoding of a file when recognition ran out of time or failed.
struct StopDecoding {};

}  // namespace

std::string AppleSpeechClient::transcribe(const std::filesystem::path& audioURL,
                                          const std::optional<std::string>& languageHint, RecognitionDeadline deadline) {
    const std::string locale = localeForHint(languageHint);
    auto recognizer = SpeechRecognizer::forLocale(locale);
    if (!recognizer || !recognizer->isAvailable()) {
        throw PlatformSpeechError(PlatformSpeechError::recognizerUnavailable,
                                  std::string(platformText::recognizerUnavailablePrefix) + locale + ".");
    }

    auto outcome = std::make_shared<Outcome>();
    // The callback runs on the recogniser's thread and holds Outcome through its shared pointer,
    // so a result arriving after this function has thrown still has an Outcome to write into.
    auto task = recognizer->recognitionTask(false, [outcome](const SpeechRecognitionResult* result,
                                                             const std::string* error) {
        std::lock_guard lock(outcome->mutex);
        if (outcome->done) return;  // only the first final result or error counts
        if (result && !result->isFinal) return;
        outcome->done = true;
        if (result) {
            outcome->text = result->text;
            outcome->secondsAfterAudio = result->secondsAfterAudio;
            outcome->recognitionSeconds = result->recognitionSeconds;
        } else {
            outcome->error = error ? *error : std::string("unknown error");
        }
        outcome->finished.signal();
    });
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t fed = 0;
    const auto secondsLeft = [&] {
        // Example: with 32000 samples fed (2 s) and the default deadline, allowed is 90 + 2 × 2 =
        // 94 s, less the time elapsed since the task began.
        const double allowed = deadline.secondsFor(static_cast<double>(fed) / kRecognitionSampleRate);
        return allowed - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const auto timedOut = [] {
        return PlatformSpeechError(PlatformSpeechError::timedOut, std::string(platformText::recognitionTimedOut));
    };
    bool late = false;
    try {
        decodeAudioFileInChunks(audioURL, kRecognitionSampleRate, [&](const std::int16_t* samples, std::size_t n) {
            task->append(samples, n);
            fed += n;
            // The decoder runs far ahead of recognition: it waits while a few
            // seconds of audio are queued, so memory stays the same for any length.
            if (!task->waitForBacklog(kBacklogSamples, secondsLeft())) {
                late = true;
                throw StopDecoding{};
            }
            std::lock_guard lock(outcome->mutex);
            // A recogniser error stops decoding without marking it late. The error then surfaces
            // below as recognitionFailed, because the final wait returns at once on the already
            // signalled semaphore.
            if (outcome->error) throw StopDecoding{};
        });
    } catch (const StopDecoding&) {
        task->cancel();  // its late result is ignored
        if (late) throw timedOut();
    } catch (const AudioFileError& e) {
        task->cancel();
        throw PlatformSpeechError(PlatformSpeechError::unreadableAudio,
                                  std::string(e.what()) + " Choose an audio file that plays in a media player.");
    }
    task->endAudio();
    // Clamped at zero once time is spent; a result already signalled still counts.
    if (!outcome->finished.waitFor(std::max(0.0, secondsLeft()))) {
        // The task runs on; its late result is ignored.
        throw timedOut();
    }
    std::lock_guard lock(outcome->mutex);
    if (outcome->error) {
        throw PlatformSpeechError(PlatformSpeechError::recognitionFailed, "Speech recognition failed: " + *outcome->error);
    }
    // Timings only, never the words.
    const double audioSeconds = static_cast<double>(fed) / kRecognitionSampleRate;
    char line[200];
    // rtf is recognition time over audio time: 10 s of audio recognised in 2.5 s gives 0.250. An
    // empty file logs 0 instead of dividing by zero.
    std::snprintf(line, sizeof line,
                  "local_recognition: engine=%s audio=%.2fs recognition=%.3fs rtf=%.3f end_of_audio_to_text=%.0fms",
                  recognizer->engineName().c_str(), audioSeconds, outcome->recognitionSeconds,
                  audioSeconds > 0 ? outcome->recognitionSeconds / audioSeconds : 0.0,
                  1000.0 * outcome->secondsAfterAudio);
    TalvexLogger::shared().log(line);
    return asciiTrimmed(outcome->text.value_or(""));
}

}  // namespace talvex
