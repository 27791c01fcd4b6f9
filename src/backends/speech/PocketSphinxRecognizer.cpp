#include "backends/speech/PocketSphinxRecognizer.h"

#include "backends/speech/FixedSlicer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvex {
namespace {

// Decoders are not thread-safe and take a while to load, so finished tasks
// hand theirs back for the next one. A second decoder is loaded only when two
// recognitions overlap (say a meeting chunk during a live preview).
constexpr int kMaxDecoders = 2;

// Search settings traded for speed: phonetic lookahead and a tighter HMM
// limit keep decoding well under real time, and skipping the second (flat)
// pass and the lattice search makes the final result follow the end of the
// audio at once. Of a grid of settings tried on every transcribed recording
// of pocketsphinx-testdata (tests/bench/sphinx_grid.cpp) none made fewer word
// errors, and the second pass and the lattice search made slightly more.
const std::vector<std::string> kSpeedSettings{"-pl_window", "10", "-maxhmmpf", "3000", "-fwdflat", "no",
                                              "-bestpath", "no"};

class DecoderPool {
public:
    static DecoderPool& shared() {
        static auto* pool = new DecoderPool();  // kept until the process ends
        return *pool;
    }

    void preload() {
        std::lock_guard lock(mutex_);
        startFirstLoadLocked();
    }

    bool waitUntilLoaded() {
        std::unique_lock lock(mutex_);
        startFirstLoadLocked();
        cv_.wait(lock, [this] { return !firstLoading_; });
        return created_ > 0;
    }

    // Blocks until a decoder is free or loaded; nullptr with `error` when the
    // model cannot be loaded.
    ps_decoder_t* acquire(std::string& error) {
        std::unique_lock lock(mutex_);
        startFirstLoadLocked();
        for (;;) {
            cv_.wait(lock, [this] { return !firstLoading_ && !extraLoading_; });
            if (created_ == 0) {
                error = lastError_;
                firstAttempted_ = false;  // the next task tries again
                return nullptr;
            }
            if (!free_.empty()) {
                ps_decoder_t* decoder = free_.back();
                free_.pop_back();
                return decoder;
            }
            if (created_ < kMaxDecoders) {
                extraLoading_ = true;
                lock.unlock();
                std::string loadError;
                ps_decoder_t* decoder = load(loadError);
                lock.lock();
                extraLoading_ = false;
                cv_.notify_all();
                if (decoder) {
                    ++created_;
                    return decoder;
                }
                // The first decoder still serves; wait for it.
            }
            cv_.wait(lock, [this] { return !free_.empty(); });
        }
    }

    void release(ps_decoder_t* decoder) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(decoder);
        }
        cv_.notify_all();
    }

    static bool modelPresent() {
        std::string error;
        return modelFiles(error).has_value();
    }

private:
    void startFirstLoadLocked() {
        if (firstAttempted_) return;
        firstAttempted_ = true;
        firstLoading_ = true;
        std::thread([this] {
            std::string error;
            ps_decoder_t* decoder = load(error);
            {
                std::lock_guard lock(mutex_);
                if (decoder) {
                    ++created_;
                    free_.push_back(decoder);
                    lastError_.clear();
                } else {
                    lastError_ = error;
                }
                firstLoading_ = false;
            }
            cv_.notify_all();
        }).detach();
    }

    struct ModelFiles {
        std::filesystem::path dir, hmm, lm, dict;
    };

    static std::optional<ModelFiles> modelFiles(std::string& error) {
        const auto dir = PocketSphinxRecognizer::modelDirectory();
        ModelFiles files{dir, dir / "en-us", dir / "en-us.lm.bin", dir / "cmudict-en-us.dict"};
        std::error_code ec;
        if (!std::filesystem::is_directory(files.hmm, ec) || !std::filesystem::is_regular_file(files.lm, ec) ||
            !std::filesystem::is_regular_file(files.dict, ec)) {
            error = "The PocketSphinx English model is missing from " + dir.string() +
                    ". Install the pocketsphinx-en-us package.";
            return std::nullopt;
        }
        return files;
    }

    static ps_decoder_t* load(std::string& error) {
        const auto files = modelFiles(error);
        if (!files) return nullptr;
        const auto& [dir, hmm, lm, dict] = *files;
        err_set_logfp(nullptr);  // the library reports every setting otherwise
        std::vector<std::string> args{"-hmm", hmm.string(), "-lm", lm.string(), "-dict", dict.string(),
                                      "-logfn", "/dev/null"};
        args.insert(args.end(), kSpeedSettings.begin(), kSpeedSettings.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE);
        if (!config) {
            error = "The PocketSphinx settings were refused.";
            return nullptr;
        }
        ps_decoder_t* decoder = ps_init(config);
        cmd_ln_free_r(config);
        if (!decoder) {
            error = "The PocketSphinx English model in " + dir.string() +
                    " could not be loaded. Reinstall the pocketsphinx-en-us package.";
        }
        return decoder;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ps_decoder_t*> free_;
    int created_ = 0;
    bool firstAttempted_ = false;
    bool firstLoading_ = false;
    bool extraLoading_ = false;
    std::string lastError_;
};

// Partial results are looked up after about this much new audio (100 ms).
constexpr std::size_t kPartialEverySamples = 1600;
// The recogniser takes audio 20 ms (two frames) at a time and looks for a
// pause after each slice. The slices lie on one grid from the task's first
// sample, whatever the sizes of the appended pieces: pieces cut elsewhere
// (576-sample MP3 frames, 2048-sample WAV packets) would move the pause ends,
// and so the frames of the next utterance, and the words recognised with them.
constexpr std::size_t kSliceSamples = 320;

using Clock = std::chrono::steady_clock;

struct TaskState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<std::int16_t>> chunks;
    std::size_t backlog = 0;  // samples appended and not yet recognised
    bool finished = false;    // the task's thread is done
    bool ended = false;
    bool cancelled = false;
    bool reportPartial = false;
    SpeechResultHandler handler;
};

std::string hypothesis(ps_decoder_t* decoder) {
    std::int32_t score = 0;
    const char* hyp = ps_get_hyp(decoder, &score);
    return hyp ? std::string(hyp) : std::string();
}

void runTask(const std::shared_ptr<TaskState>& state) {
    std::string error;
    ps_decoder_t* decoder = DecoderPool::shared().acquire(error);
    if (!decoder) {
        state->handler(nullptr, &error);
        return;
    }
    const auto started = Clock::now();
    if (ps_start_utt(decoder) < 0) {
        DecoderPool::shared().release(decoder);
        const std::string message = "PocketSphinx could not start recognizing.";
        state->handler(nullptr, &message);
        return;
    }
    // Long speech is split into utterances at pauses (as the engine's own
    // continuous mode does): each stays small and quick to finish, and the
    // text of finished ones is kept in `committed`.
    std::string committed;
    const auto joined = [&committed](const std::string& current) {
        if (committed.empty()) return current;
        if (current.empty()) return committed;
        return committed + " " + current;
    };
    bool heardSpeech = false;
    std::string lastPartial;
    std::size_t sinceHypothesis = 0;
    bool cancelled = false;
    FixedSlicer slicer(kSliceSamples);
    const auto recognise = [&](const std::int16_t* samples, std::size_t n) {
        ps_process_raw(decoder, samples, n, FALSE, FALSE);
        sinceHypothesis += n;
        if (ps_get_in_speech(decoder) != 0) {
            heardSpeech = true;
        } else if (heardSpeech) {
            ps_end_utt(decoder);
            committed = joined(hypothesis(decoder));
            ps_start_utt(decoder);
            heardSpeech = false;
        }
    };
    auto audioEnded = started;
    for (;;) {
        std::deque<std::vector<std::int16_t>> chunks;
        bool ended = false;
        {
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&] { return !state->chunks.empty() || state->ended || state->cancelled; });
            if (state->cancelled) {
                cancelled = true;
                break;
            }
            chunks.swap(state->chunks);
            ended = state->ended;
        }
        for (const auto& chunk : chunks) {
            slicer.push(chunk.data(), chunk.size(), recognise);
            {
                std::lock_guard lock(state->mutex);
                state->backlog -= chunk.size();
            }
            state->cv.notify_all();
        }
        if (ended) {
            slicer.flush(recognise);
            audioEnded = Clock::now();
            break;
        }
        if (state->reportPartial && sinceHypothesis >= kPartialEverySamples) {
            sinceHypothesis = 0;
            std::string text = joined(hypothesis(decoder));
            if (text != lastPartial) {
                lastPartial = text;
                const SpeechRecognitionResult result{std::move(text), false};
                state->handler(&result, nullptr);
            }
        }
    }
    ps_end_utt(decoder);
    std::string finalText = cancelled ? std::string() : joined(hypothesis(decoder));
    const auto done = Clock::now();
    DecoderPool::shared().release(decoder);
    if (cancelled) {
        const std::string message = "Speech recognition was cancelled.";
        state->handler(nullptr, &message);
    } else {
        SpeechRecognitionResult result{std::move(finalText), true};
        result.secondsAfterAudio = std::chrono::duration<double>(done - audioEnded).count();
        result.recognitionSeconds = std::chrono::duration<double>(done - started).count();
        state->handler(&result, nullptr);
    }
}

class PocketSphinxTask final : public SpeechRecognitionTask {
public:
    explicit PocketSphinxTask(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}

    void append(const std::int16_t* samples, std::size_t count) override {
        if (count == 0) return;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ended || state_->cancelled) return;
            if (state_->finished) return;
            state_->chunks.emplace_back(samples, samples + count);
            state_->backlog += count;
        }
        state_->cv.notify_all();
    }

    bool waitForBacklog(std::size_t samples, double timeoutSeconds) override {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeoutSeconds)), [&] {
            return state_->backlog <= samples || state_->finished;
        });
    }

    void endAudio() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->ended = true;
        }
        state_->cv.notify_all();
    }

    void cancel() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
        }
        state_->cv.notify_all();
    }

private:
    std::shared_ptr<TaskState> state_;
};

}  // namespace

std::filesystem::path PocketSphinxRecognizer::modelDirectory() {
    if (const char* dir = std::getenv("TALVEX_POCKETSPHINX_MODEL"); dir && *dir) return dir;
    return TALVEX_POCKETSPHINX_MODEL_DIR;
}

void PocketSphinxRecognizer::preload() { DecoderPool::shared().preload(); }

const std::vector<std::string>& PocketSphinxRecognizer::searchSettings() { return kSpeedSettings; }

bool PocketSphinxRecognizer::waitUntilLoaded() { return DecoderPool::shared().waitUntilLoaded(); }

bool PocketSphinxRecognizer::isAvailable() const { return DecoderPool::modelPresent(); }

std::shared_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognitionTask(bool reportPartialResults,
                                                                               SpeechResultHandler handler) {
    auto state = std::make_shared<TaskState>();
    state->reportPartial = reportPartialResults;
    state->handler = std::move(handler);
    // One thread per task: it waits for a decoder, then follows the audio.
    std::thread([state] {
        runTask(state);
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->chunks.clear();
            state->backlog = 0;
        }
        state->cv.notify_all();
    }).detach();
    return std::make_shared<PocketSphinxTask>(std::move(state));
}

}  // namespace talvex
