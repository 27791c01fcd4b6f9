/*
 * Spots wake phrases with PocketSphinx behind the SpeechRecognitionTask interface. One
 * process-wide decoder is loaded on first use and switched to a task's phrases only when they
 * differ from the last set. recognitionTask starts a detached thread that holds the decoder's lock
 * for its whole run and consumes the chunks append queues in a SpotState shared with the returned
 * SpotTask. The thread feeds 320-sample slices and collects detections about every 640 samples. It
 * ends with one final result after endAudio, or one error after cancel or a setup failure.
 */
#include "backends/speech/KeywordSpotter.h"

#include "backends/speech/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace talvex {
namespace {

constexpr const char* kSearchName = "talvex_keywords";
constexpr std::size_t kCheckEverySamples = 640;  // 40 ms: a detection is acted on soon after the word
// Each ps_process_raw call gets at most this many samples; two slices make one check.
constexpr std::size_t kSliceSamples = 320;

// The word's phones; nothing when the dictionary cannot spell it.
std::optional<std::string> pronunciation(ps_decoder_t* decoder, const std::string& word) {
    char* pron = ps_lookup_word(decoder, word.c_str());  // the caller's to free
    if (!pron) return std::nullopt;
    std::string phones(pron);
    ckd_free(pron);
    return phones;
}

std::vector<std::string> splitWords(const std::string& phrase) {
    std::vector<std::string> words;
    std::istringstream in(phrase);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The one spotting decoder of the process. Only one spotting task runs at a
// time (the listener cancels the old one before starting the next), so a
// task holds the decoder from start to end.
class SpotterDecoder {
public:
    static SpotterDecoder& shared() {
        static auto* decoder = new SpotterDecoder();  // kept until the process ends
        return *decoder;
    }

    // The lock the caller keeps while it uses decoder(); `error` when absent.
    std::unique_lock<std::mutex> acquire(std::string& error) {
        std::unique_lock lock(mutex_);
        // A failed load leaves decoder_ null and is retried on the next acquire. The lock is
        // returned either way, so callers must check decoder() before using it.
        if (!decoder_) load(error);
        return lock;
    }
    [[nodiscard]] ps_decoder_t* decoder() const { return decoder_; }

    // Lock held. Switches the search to `phrases` unless it already spots them.
    bool usePhrases(const std::vector<std::string>& phrases, std::string& error) {
        // Compares in order, so the same phrases listed in another order cause a reload.
        if (phrases == current_) return true;
        std::vector<std::string> usable;
        std::string lines;
        for (const auto& phrase : phrases) {
            int phones = 0;
            bool spelled = true;
            for (const auto& word : splitWords(phrase)) {
                const auto pron = pronunciation(decoder_, word);
                if (!pron) {
                    spelled = false;
                    break;
                }
                phones += static_cast<int>(splitWords(*pron).size());
            }
            if (!spelled || phones == 0) continue;  // the listener refuses those before they get here
            char threshold[32];
            // Phones are summed over the phrase's words. A total of 5 gives 1e20, which %.0e
            // prints as 1e+20, so the line reads "<phrase> /1e+20/".
            std::snprintf(threshold, sizeof threshold, "%.0e", KeywordSpotter::thresholdForPhones(phones));
            lines += phrase + " /" + threshold + "/\n";
            usable.push_back(phrase);
        }
        if (usable.empty()) {
            error = "None of the wake phrases can be spelled by the speech model's dictionary.";
            return false;
        }
        // The engine reads its phrases from a file: a private temporary one.
        std::string path = (std::filesystem::temp_directory_path() / "talvex-keywords-XXXXXX").string();
        // mkstemp fills in the XXXXXX of path in place and creates the file, so path names it for
        // the calls below.
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            error = "Could not write the wake phrases to a temporary file.";
            return false;
        }
        const bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        ::close(fd);
        // ps_set_search runs only after ps_set_kws succeeds, and the file is removed right after,
        // whether or not they did. On failure current_ is cleared, so the next call does not skip
        // the switch as already done.
        const bool set = written && ps_set_kws(decoder_, kSearchName, path.c_str()) == 0 &&
                         ps_set_search(decoder_, kSearchName) == 0;
        std::remove(path.c_str());
        if (!set) {
            error = "The speech model refused the wake phrases.";
            current_.clear();
            return false;
        }
        current_ = phrases;
        return true;
    }

private:
    void load(std::string& error) {
        const auto dir = PocketSphinxRecognizer::modelDirectory();
        const auto hmm = dir / "en-us";
        const auto dict = dir / "cmudict-en-us.dict";
        std::error_code ec;
        if (!std::filesystem::is_directory(hmm, ec) || !std::filesystem::is_regular_file(dict, ec)) {
            error = "The PocketSphinx English model is missing from " + dir.string() +
                    ". Install the pocketsphinx-en-us package.";
            return;
        }
        err_set_logfp(nullptr);
        // A placeholder phrase: the decoder needs a search to start with.
        std::string path = (std::filesystem::temp_directory_path() / "talvex-keywords-XXXXXX").string();
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            error = "Could not write the wake phrases to a temporary file.";
            return;
        }
        const std::string placeholder = "record /1e10/\n";
        const bool written = ::write(fd, placeholder.data(), placeholder.size()) ==
                             static_cast<ssize_t>(placeholder.size());
        ::close(fd);
        std::vector<std::string> args{"-hmm", hmm.string(), "-dict", dict.string(), "-kws", path,
                                      "-logfn", "/dev/null"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        cmd_ln_t* config =
            written ? cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE) : nullptr;
        if (config) {
            decoder_ = ps_init(config);
            cmd_ln_free_r(config);
        }
        std::remove(path.c_str());
        if (!decoder_) {
            error = "The PocketSphinx English model in " + dir.string() +
                    " could not be loaded. Reinstall the pocketsphinx-en-us package.";
        }
    }

    std::mutex mutex_;
    ps_decoder_t* decoder_ = nullptr;
    std::vector<std::string> current_;
};

// Guarded by mutex and signalled through cv. backlog counts queued samples not yet processed;
// ended is set by endAudio, cancelled by cancel, and finished by the thread once runSpotting
// returns. phrases and reportPartial are fixed when the task is made.
struct SpotState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<std::int16_t>> chunks;
    std::size_t backlog = 0;
    bool finished = false;
    bool ended = false;
    bool cancelled = false;
    bool reportPartial = false;
    std::vector<std::string> phrases;
    SpeechResultHandler handler;
};

// Appends the phrases detected since the utterance began and begins a new
// one: the engine's list of detections only ever grows within an utterance
// (and is not kept in order), so each detection is taken once, at once.
bool takeDetections(ps_decoder_t* decoder, std::string& transcript) {
    // Example: with transcript "alpha" and a hypothesis "beta gamma", transcript becomes "alpha
    // beta gamma". Ending and restarting the utterance empties the hypothesis, so those words are
    // not taken again.
    std::int32_t score = 0;
    const char* hyp = ps_get_hyp(decoder, &score);
    const auto words = splitWords(hyp ? hyp : "");
    if (words.empty()) return false;
    for (const auto& word : words) {
        if (!transcript.empty()) transcript += ' ';
        transcript += word;
    }
    ps_end_utt(decoder);
    ps_start_utt(decoder);
    return true;
}

void runSpotting(const std::shared_ptr<SpotState>& state) {
    std::string error;
    // The lock lives until this function returns, so the decoder is held for the whole task. Each
    // setup failure is reported through the handler with a null result and a message.
    auto lock = SpotterDecoder::shared().acquire(error);
    ps_decoder_t* decoder = SpotterDecoder::shared().decoder();
    if (!decoder) {
        state->handler(nullptr, &error);
        return;
    }
    if (!SpotterDecoder::shared().usePhrases(state->phrases, error)) {
        state->handler(nullptr, &error);
        return;
    }
    if (ps_start_utt(decoder) < 0) {
        const std::string message = "PocketSphinx could not start listening.";
        state->handler(nullptr, &message);
        return;
    }
    std::string transcript;
    std::size_t sinceCheck = 0;
    std::uint64_t heard = 0;
    bool cancelled = false;
    for (;;) {
        std::deque<std::vector<std::int16_t>> chunks;
        bool ended = false;
        {
            std::unique_lock stateLock(state->mutex);
            state->cv.wait(stateLock, [&] { return !state->chunks.empty() || state->ended || state->cancelled; });
            if (state->cancelled) {
                cancelled = true;
                break;
            }
            // All queued chunks are taken at once, so decoding runs without the state mutex while
            // append keeps queuing. Because append refuses audio once ended is set, a batch taken
            // with ended true holds the last samples.
            chunks.swap(state->chunks);
            ended = state->ended;
        }
        for (const auto& chunk : chunks) {
            for (std::size_t at = 0; at < chunk.size(); at += kSliceSamples) {
                // A chunk of 1000 samples goes in as 320, 320, 320 and 40. sinceCheck resets to
                // zero rather than dropping by 640, so a check follows each time 640 or more
                // samples have gathered.
                const std::size_t n = std::min(kSliceSamples, chunk.size() - at);
                ps_process_raw(decoder, chunk.data() + at, n, FALSE, FALSE);
                sinceCheck += n;
                heard += n;
                if (sinceCheck >= kCheckEverySamples) {
                    sinceCheck = 0;
                    // A partial result goes out only when new detections were taken and partial
                    // results were asked for; heard, the samples processed so far, is its third
                    // field.
                    if (takeDetections(decoder, transcript) && state->reportPartial) {
                        const SpeechRecognitionResult result{transcript, false, heard};
                        state->handler(&result, nullptr);
                    }
                }
            }
            {
                std::lock_guard stateLock(state->mutex);
                // Lowered per whole chunk once it is processed, then notified so waitForBacklog
                // can see the drop.
                state->backlog -= chunk.size();
            }
            state->cv.notify_all();
        }
        if (ended) break;
    }
    // Cancellation wins over queued or ended audio: the utterance is closed and an error is
    // reported, never a final result.
    if (cancelled) {
        ps_end_utt(decoder);
        const std::string message = "Speech recognition was cancelled.";
        state->handler(nullptr, &message);
        return;
    }
    ps_end_utt(decoder);
    std::int32_t score = 0;
    // Words hypothesised since the last check are appended; the final result is sent even when the
    // transcript is empty.
    const char* hyp = ps_get_hyp(decoder, &score);
    for (const auto& word : splitWords(hyp ? hyp : "")) {
        if (!transcript.empty()) transcript += ' ';
        transcript += word;
    }
    const SpeechRecognitionResult result{transcript, true, heard};
    state->handler(&result, nullptr);
}

class SpotTask final : public SpeechRecognitionTask {
public:
    explicit SpotTask(std::shared_ptr<SpotState> state) : state_(std::move(state)) {}

    void append(const std::int16_t* samples, std::size_t count) override {
        if (count == 0) return;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ended || state_->cancelled || state_->finished) return;
            state_->chunks.emplace_back(samples, samples + count);
            state_->backlog += count;
        }
        state_->cv.notify_all();
    }

    bool waitForBacklog(std::size_t samples, double timeoutSeconds) override {
        std::unique_lock lock(state_->mutex);
        // True once backlog falls to samples or the thread has finished, false on timeout. A
        // negative timeout becomes zero, which only tests the condition.
        return state_->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeoutSeconds)),
                                   [&] { return state_->backlog <= samples || state_->finished; });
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
    std::shared_ptr<SpotState> state_;
};

}  // namespace

// Fewer phones get a larger threshold: up to 3 gives 1e30, 4 to 6 gives 1e20, and 7 or more gives
// 1e10.
double KeywordSpotter::thresholdForPhones(int phones) {
    // Chosen on the test recordings: with these, none of their speech
    // triggers any of the default phrases, and a spoken word still does.
    if (phones <= 3) return 1e30;
    if (phones <= 6) return 1e20;
    return 1e10;
}

std::vector<std::string> KeywordSpotter::unspellableWords(const std::string& phrase, std::string& error) {
    auto lock = SpotterDecoder::shared().acquire(error);
    ps_decoder_t* decoder = SpotterDecoder::shared().decoder();
    std::vector<std::string> missing;
    // When the decoder cannot load, an empty list comes back with error set, so an empty list
    // alone does not mean every word is spelled.
    if (!decoder) return missing;
    for (const auto& word : splitWords(phrase))
        if (!pronunciation(decoder, word)) missing.push_back(word);
    return missing;
}

bool KeywordSpotter::isAvailable() const { return PocketSphinxRecognizer("en-US").isAvailable(); }

std::shared_ptr<SpeechRecognitionTask> KeywordSpotter::recognitionTask(bool reportPartialResults,
                                                                       SpeechResultHandler handler) {
    auto state = std::make_shared<SpotState>();
    state->reportPartial = reportPartialResults;
    state->phrases = phrases_;
    state->handler = std::move(handler);
    std::thread([state] {
        runSpotting(state);
        {
            std::lock_guard lock(state->mutex);
            // Marking finished and emptying the queue lets a pending waitForBacklog return and
            // makes later append calls do nothing.
            state->finished = true;
            state->chunks.clear();
            state->backlog = 0;
        }
        state->cv.notify_all();
    }).detach();
    return std::make_shared<SpotTask>(std::move(state));
}

}  // namespace talvex
