/*
 * Runs one live recognition stream at a time: begin() creates a recogniser task for the hint's
 * locale and, when asked, a capture stream whose samples pass through a Meter into the task and
 * the level; feed() is the other audio path. Results arrive on recogniser threads in onResult(),
 * which keeps the running transcript, fixes the final text once, wakes collectFinalTranscript()
 * through a semaphore and queues callback deliveries to the main thread. Each tearDown() bumps a
 * generation counter, so results and queued deliveries of an older stream are dropped. The
 * expected order is start, signalEndOfAudio, collectFinalTranscript, or stopImmediate to abort.
 */
#include "backends/speech/LiveDictationStreamer.h"

#include "core/Threading.h"
#include "core/UnicodeText.h"
#include "platform/AudioLevel.h"
#include "platform/AudioText.h"

#include <cstdio>

namespace talvex {

// Turns captured samples into the level of each block of 1024 samples (the
// buffer size the level is defined over) and hands them to the recogniser.
// Used from one capture thread at a time.
struct LiveDictationStreamer::Meter {
    std::shared_ptr<SpeechRecognitionTask> task;
    std::atomic<float>* level;
    double sumSquares = 0;
    std::size_t count = 0;

    void take(const std::int16_t* samples, std::size_t n) {
        if (n == 0 || !samples) return;  // leaves the level as it was
        // Audio reaches the recogniser before it is metered, whatever the block position.
        task->append(samples, n);
        for (std::size_t i = 0; i < n; ++i) {
            // Dividing by 32768 maps the int16 range onto [-1, 1): -32768 becomes -1.0.
            const double s = samples[i] / 32768.0;
            sumSquares += s * s;
            // A block may span calls: after calls of 600 and 600 samples the level is published
            // once, at the 1024th sample, and 176 samples are already counted towards the next
            // block.
            if (++count == 1024) {
                level->store(levelDbFromSumSquares(sumSquares, count));
                sumSquares = 0;
                count = 0;
            }
        }
    }
};

// Shared with main-thread deliveries so they can check, when they run, that
// their stream is still the current one and which callback is installed.
struct LiveDictationStreamer::CallbackBox {
    std::mutex mutex;
    TranscriptCallback callback;
    std::uint64_t generation = 0;
};

// Recogniser handlers lock this and check alive; the destructor clears alive under the same lock.
struct LiveDictationStreamer::Guard {
    std::mutex mutex;
    bool alive = true;
};

namespace {

// The lambda holds the box itself, so a delivery that runs after the streamer is gone still finds
// a valid mutex and generation.
template <typename Box>
void deliverOnMain(const std::shared_ptr<Box>& box, std::uint64_t generation, std::string text) {
    runOnMain([box, generation, text = std::move(text)] {
        LiveDictationStreamer::TranscriptCallback callback;
        {
            std::lock_guard lock(box->mutex);
            if (box->generation != generation) return;  // from an earlier stream
            callback = box->callback;
        }
        // The callback runs outside the box lock, so it may call setTranscriptCallback without
        // deadlocking on that mutex.
        if (callback) callback(text);
    });
}

}  // namespace

LiveDictationStreamer::LiveDictationStreamer()
    : box_(std::make_shared<CallbackBox>()), guard_(std::make_shared<Guard>()) {}

// Taking the guard lock after stopImmediate waits for an onResult already running on a recogniser
// thread; once alive is false, later results never touch this object.
LiveDictationStreamer::~LiveDictationStreamer() {
    stopImmediate();
    std::lock_guard lock(guard_->mutex);  // waits for a result being handled
    guard_->alive = false;
}

LiveDictationStreamer& LiveDictationStreamer::shared() {
    static auto* instance = new LiveDictationStreamer();  // never destroyed: callbacks may be in flight
    return *instance;
}

std::string LiveDictationStreamer::localeForHint(const std::optional<std::string>& languageHint) {
    if (!languageHint || languageHint->empty()) return "en-US";
    // A prefix test on the lower-cased hint: "HI" or "hin" give "hi-IN", while "fr-FR" is returned
    // unchanged.
    if (asciiLowercased(*languageHint).rfind("hi", 0) == 0) return "hi-IN";
    return *languageHint;
}

void LiveDictationStreamer::print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void LiveDictationStreamer::start(const std::optional<std::string>& languageHint) { begin(languageHint, true); }

bool LiveDictationStreamer::startWithoutMicrophone(const std::optional<std::string>& languageHint) {
    return begin(languageHint, false);
}

bool LiveDictationStreamer::begin(const std::optional<std::string>& languageHint, bool withMicrophone) {
    std::lock_guard lock(mutex_);
    // tearDown bumps generation_, so the generation read below is new to this stream.
    tearDown();
    currentBestTranscript_.clear();
    currentAudioLevelDb_.store(-160.0f);
    finalResult_.reset();
    didSignalFinal_ = false;
    finalSemaphore_ = std::make_shared<Semaphore>(0);

    const std::string locale = localeForHint(languageHint);
    recognizer_ = SpeechRecognizer::forLocale(locale);
    if (!recognizer_) {
        print(std::string(audioText::recognizerCreateFailed) + locale);
        return false;
    }
    const std::uint64_t generation = generation_;
    {
        // Deliveries still queued from an earlier stream are dropped from here on.
        std::lock_guard boxLock(box_->mutex);
        box_->generation = generation;
    }
    recognitionTask_ = recognizer_->recognitionTask(
        true, [this, guard = guard_, generation](const SpeechRecognitionResult* result, const std::string* error) {
            std::lock_guard lock(guard->mutex);
            if (guard->alive) onResult(generation, result, error);
        });
    meter_ = std::make_shared<Meter>();
    meter_->task = recognitionTask_;
    meter_->level = &currentAudioLevelDb_;
    if (withMicrophone) {
        std::string error;
        // The capture thread holds its own reference to the meter: stopping
        // the stream never waits for this object's lock.
        engine_ = AudioCaptureStream::start(
            "", [meter = meter_](const std::int16_t* samples, std::size_t count) { meter->take(samples, count); },
            error);
        if (!engine_) {
            print(std::string(audioText::captureStartFailed) + error);
            // Cancels the task and bumps the generation, leaving the streamer idle with isRunning_
            // still false.
            tearDown();
            return false;
        }
    }
    isRunning_.store(true);
    print("[LiveStream] Started — locale: " + recognizer_->localeIdentifier() +
          "  on-device: " + (recognizer_->supportsOnDeviceRecognition() ? "true" : "false"));
    return true;
}

void LiveDictationStreamer::feed(const std::int16_t* samples, std::size_t count) {
    std::shared_ptr<Meter> meter;
    {
        std::lock_guard lock(mutex_);
        // Feeding is refused while a microphone stream exists, so the two audio sources never mix.
        // The meter is copied under the lock and used outside it.
        if (!isRunning_.load() || engine_) return;
        meter = meter_;
    }
    if (meter) meter->take(samples, count);
}

void LiveDictationStreamer::onResult(std::uint64_t generation, const SpeechRecognitionResult* result,
                                     const std::string* error) {
    std::lock_guard lock(mutex_);
    // The generation stops results of a replaced or stopped stream from overwriting the current
    // one.
    if (generation != generation_) return;  // a stream that was torn down
    auto& box = box_;
    bool haveCallback;
    {
        std::lock_guard boxLock(box->mutex);
        haveCallback = static_cast<bool>(box->callback);
    }
    if (result) {
        currentBestTranscript_ = result->text;
        if (haveCallback) deliverOnMain(box, generation, currentBestTranscript_);
        // Only the first final result or error fixes finalResult_, so the semaphore is signalled
        // at most once per stream.
        if (result->isFinal && !didSignalFinal_) {
            didSignalFinal_ = true;
            finalResult_ = result->text;
            finalSemaphore_->signal();
        }
    } else if (error && !didSignalFinal_) {
        didSignalFinal_ = true;
        finalResult_ = currentBestTranscript_;
        print("[LiveStream] Recognition error: " + *error);
        finalSemaphore_->signal();
        if (haveCallback) deliverOnMain(box, generation, currentBestTranscript_);
    }
}

void LiveDictationStreamer::signalEndOfAudio() {
    std::lock_guard lock(mutex_);
    if (!isRunning_.load()) return;
    if (engine_) {
        engine_->stop();
        engine_.reset();
    }
    if (recognitionTask_) recognitionTask_->endAudio();
    print("[LiveStream] endAudio signalled — recognition finalising…");
}

std::string LiveDictationStreamer::collectFinalTranscript(double timeout) {
    // Clearing isRunning_ first makes feed() and signalEndOfAudio() refuse new work while this
    // waits.
    isRunning_.store(false);
    std::shared_ptr<Semaphore> semaphore;
    {
        std::lock_guard lock(mutex_);
        semaphore = finalSemaphore_;
    }
    // The wait happens without mutex_, because onResult must take that lock to signal.
    const bool signalled = semaphore->waitFor(timeout);
    std::lock_guard lock(mutex_);
    if (!signalled) {
        print("[LiveStream] Timed out waiting for final result — using partial: '" + currentBestTranscript_ + "'");
    }
    // After a timeout finalResult_ may be empty and the running transcript is returned instead.
    std::string result = finalResult_ ? *finalResult_ : currentBestTranscript_;
    tearDown();
    print("[LiveStream] Final transcript (" + std::to_string(spaceSeparatedWordCount(result)) + " words): '" + result + "'");
    return result;
}

void LiveDictationStreamer::stopImmediate() {
    isRunning_.store(false);
    std::lock_guard lock(mutex_);
    if (engine_) {
        engine_->stop();
        engine_.reset();
    }
    if (recognitionTask_) {
        recognitionTask_->endAudio();
        recognitionTask_->cancel();
    }
    tearDown();
}

void LiveDictationStreamer::setTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(box_->mutex);
    box_->callback = std::move(callback);
}

std::string LiveDictationStreamer::currentBestTranscript() const {
    std::lock_guard lock(mutex_);
    return currentBestTranscript_;
}

bool LiveDictationStreamer::hasFinalResult() const {
    std::lock_guard lock(mutex_);
    return finalResult_.has_value();
}

// Bumping generation_ before cancel means any result or error the cancelled task still reports is
// discarded by onResult.
void LiveDictationStreamer::tearDown() {
    currentAudioLevelDb_.store(-160.0f);
    // Later results of the old task are ignored from here on.
    ++generation_;
    if (recognitionTask_) {
        recognitionTask_->cancel();
        recognitionTask_.reset();
    }
    if (engine_) {
        engine_->stop();
        engine_.reset();
    }
    meter_.reset();
    recognizer_.reset();
}

}  // namespace talvex
