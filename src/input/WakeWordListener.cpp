/*
 * Implements the wake-word listener: text helpers for phrase matching, the size-capped debug log,
 * and the listener's lifecycle. start() runs the wake-word check on a detached thread and posts
 * the answer back to afterCheck, which opens a CaptureSession (setupAudio) and starts a
 * recognition task fed through the shared Feed by the session's subscription. Results are posted
 * to the main thread into handleResult, which looks only at newly heard words, applies cooldowns
 * and schedules the next task; tasks are also replaced every 50 s. stop() and handOverSession bump
 * sessionToken_ and stopGeneration_ so closures holding older values do nothing, and alive_ guards
 * closures that outlive the object.
 */
#include "input/WakeWordListener.h"

#include "backends/speech/KeywordSpotter.h"
#include "core/Threading.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace talvex {
namespace {

// Converts through unsigned char so bytes above 127 reach std::tolower as valid values instead of
// negative ones.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Stream extraction skips runs of whitespace, so "  a  b " gives {"a","b"} with no empty words,
// and empty text gives an empty vector.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Joins with single spaces starting at index `from`; joined({"hey","record","this"}, 1) is "record
// this", and a `from` at or past the end gives "".
std::string joined(const std::vector<std::string>& words, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    return text;
}

// Strips punctuation from both ends only, so "\"record,\"" becomes "record" while "don't" keeps
// its apostrophe; a token made only of punctuation becomes "".
std::string trimmedPunctuation(const std::string& token) {
    std::size_t begin = 0, end = token.size();
    while (begin < end && std::ispunct(static_cast<unsigned char>(token[begin]))) ++begin;
    while (end > begin && std::ispunct(static_cast<unsigned char>(token[end - 1]))) --end;
    return token.substr(begin, end - begin);
}

// localtime_r is the reentrant POSIX form; the 64-byte buffer holds the fixed-width date, time and
// numeric zone offset.
std::string localDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
    return buffer;
}

}  // namespace

// ---- WakeWordLog -------------------------------------------------------------------

void WakeWordLog::append(const std::string& message) const {
    // Errors are collected in ec rather than thrown: a missing file (the first write) sets ec and
    // skips rotation, and a failed directory creation only makes the open below fail.
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    const auto size = std::filesystem::file_size(file_, ec);
    // The size is checked before writing, so the file can pass the cap by one line; after the
    // rename the ofstream below creates a fresh file.
    if (!ec && size >= capBytes_) {
        auto older = file_;
        older += ".1";
        std::filesystem::rename(file_, older, ec);
    }
    // Binary mode keeps '\n' untranslated; when the file cannot be opened the line is dropped
    // silently.
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    if (out) out << localDateTime() << ' ' << message << '\n';
}

// ---- Matching -----------------------------------------------------------------------

const std::vector<std::string>& WakeWordListener::defaultVariants() {
    static const std::vector<std::string> variants{"record", "records", "recording", "recorded", "rec"};
    return variants;
}

const std::vector<std::string>& WakeWordListener::meetingPhrases() {
    static const std::vector<std::string> phrases{"start the meeting", "start a meeting", "start meeting"};
    return phrases;
}

// The trigger is lowercased and its whitespace collapsed first: "  Hey  Talvex " yields {"hey
// talvex"} plus the three meeting phrases, "Record" yields the five variants plus three (eight),
// an empty or blank trigger yields only the meeting phrases, and "start meeting" appears once, not
// twice.
std::vector<std::string> WakeWordListener::keyPhrases(const std::string& triggerWord) {
    const std::string trigger = joined(splitWords(lowered(triggerWord)));
    std::vector<std::string> phrases;
    if (trigger == "record") {
        phrases = defaultVariants();
    } else if (!trigger.empty()) {
        phrases.push_back(trigger);
    }
    for (const auto& phrase : meetingPhrases())
        if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) phrases.push_back(phrase);
    return phrases;
}

// Three tests in order: an exact punctuation-trimmed token, then (for "record" only) a lowercased
// token among the variants, then a substring of the rejoined tokens. With trigger "record",
// "Recording!" passes the second test, "recorder" passes the third, and a multi-word trigger "hey
// talvex" matches "ok, hey talvex." through the third.
bool WakeWordListener::matchesWakeWord(const std::string& text, const std::string& triggerWord) {
    const std::string trigger = lowered(triggerWord);
    std::vector<std::string> tokens;
    for (const auto& word : splitWords(text)) {
        std::string token = trimmedPunctuation(word);
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    if (std::find(tokens.begin(), tokens.end(), trigger) != tokens.end()) return true;
    if (trigger == "record") {
        const auto& variants = defaultVariants();
        for (const auto& token : tokens)
            if (std::find(variants.begin(), variants.end(), lowered(token)) != variants.end()) return true;
    }
    return !trigger.empty() && joined(tokens).find(trigger) != std::string::npos;
}

// A plain substring test on the lowercased text without punctuation trimming: "please start the
// meeting now" matches, "start, meeting" does not, and empty text never does.
bool WakeWordListener::matchesMeetingPhrase(const std::string& text) {
    const std::string lower = lowered(text);
    for (const auto& phrase : meetingPhrases())
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

// ---- The listener ---------------------------------------------------------------------

WakeWordListener& WakeWordListener::shared(const std::filesystem::path& logsDirectory) {
    // The static's initializer runs once, even with concurrent callers, so `logsDirectory` matters
    // only on the first call and later arguments are ignored.
    static WakeWordListener* listener = [&logsDirectory] {
        Dependencies deps;
        deps.scheduler = mainThreadScheduler();
        deps.postToMain = [](std::function<void()> f) { runOnMain(std::move(f)); };
        deps.openMicrophone = [](AudioCaptureStream::Handler handler, std::string& error) {
            return AudioCaptureStream::start("", std::move(handler), error);
        };
        deps.makeRecognizer = [](const std::vector<std::string>& phrases) -> std::shared_ptr<SpeechRecognizer> {
            return std::make_shared<KeywordSpotter>(phrases);
        };
        // Runs on start()'s background thread. Missing words are quoted and comma-separated, e.g.
        // {"zorp","blix"} becomes "\"zorp\", \"blix\"" inside the message.
        deps.checkWakeWord = [](const std::string& wakeWord) -> std::optional<std::string> {
            std::string error;
            const auto missing = KeywordSpotter::unspellableWords(wakeWord, error);
            if (!error.empty() || missing.empty()) return std::nullopt;  // a missing model is retried later
            std::string words;
            for (const auto& word : missing) words += (words.empty() ? "\"" : ", \"") + word + "\"";
            return "The wake word \"" + wakeWord + "\" cannot be listened for: the speech model does not know " +
                   words + ". Choose another wake word (the default \"record\" always works).";
        };
        auto log = std::make_shared<WakeWordLog>(logsDirectory / "wakeword.log");
        deps.log = [log](const std::string& line) { log->append(line); };
        // Only the exact value "1" enables "Heard:" lines; "true" or "01" leave them off.
        const char* debug = std::getenv("TALVEX_WAKEWORD_DEBUG");
        deps.logHeard = debug && std::string(debug) == "1";
        deps.print = [](const std::string& line) { std::cout << line << std::endl; };
        deps.audioStallSeconds = 3.0;
        return new WakeWordListener(std::move(deps));  // kept until the process ends
    }();
    return *listener;
}

WakeWordListener::WakeWordListener(Dependencies deps) : deps_(std::move(deps)) {}

// alive_ is cleared first so posted closures and timer callbacks that still arrive see the object
// gone; then timers, the task and the microphone are released.
WakeWordListener::~WakeWordListener() {
    *alive_ = false;
    if (deps_.scheduler) {
        deps_.scheduler->cancel(restartTimer_);
        deps_.scheduler->cancel(retryTimer_);
        deps_.scheduler->cancel(stallTimer_);
    }
    cancelTask();
    teardownAudio();
}

void WakeWordListener::appendLog(const std::string& message) const {
    if (deps_.log) deps_.log(message);
}

void WakeWordListener::setTriggerWord(const std::string& word) { triggerWord_ = word; }

bool WakeWordListener::isListening() const {
    // The lock is needed because feed_->task is replaced under it, while the microphone thread
    // reads it.
    std::lock_guard lock(feed_->mutex);
    return session_ != nullptr && feed_->task != nullptr;
}

// When already running, the wake-word check is not repeated; if the check is still pending (no
// session yet), only the handler changes and afterCheck starts the task later.
void WakeWordListener::start(std::function<void()> onDetected) {
    onDetected_ = std::move(onDetected);
    if (isRunning_) {
        appendLog("\U0001F504 start() called while running \u2014 restarting recognition task");
        if (session_) startRecognitionTask();
        return;
    }
    isRunning_ = true;
    appendLog("=== start() called ===");
    // The check may load the speech model, so it runs off the main thread.
    const std::uint64_t generation = stopGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto check = deps_.checkWakeWord;
    auto post = deps_.postToMain;
    const std::string word = triggerWord_;
    std::thread([this, alive, check, post, word, generation] {
        std::optional<std::string> refusal = check ? check(word) : std::nullopt;
        post([this, alive, generation, refusal] {
            if (alive.lock() && *alive.lock()) afterCheck(generation, refusal);
        });
    }).detach();
}

void WakeWordListener::afterCheck(std::uint64_t generation, const std::optional<std::string>& refusal) {
    // Also ignores answers that arrive after an audio failure cleared isRunning_.
    if (generation != stopGeneration_ || !isRunning_) return;
    if (refusal) {
        // Like a refused permission: the listener stays marked running, so
        // the watchdog does not retry a word that cannot work.
        appendLog("Wake word refused: " + *refusal);
        if (deps_.print) deps_.print(*refusal);
        if (onRefused_) onRefused_(*refusal);
        return;
    }
    // A failed setupAudio has already scheduled its own retry.
    if (!setupAudio()) return;
    startRecognitionTask();
}

bool WakeWordListener::setupAudio() {
    // Idempotent: a second call keeps the existing session and subscription.
    if (session_) return true;
    CaptureSession::Options options;
    options.opener = [open = deps_.openMicrophone](const std::string&, AudioCaptureStream::Handler handler,
                                                   std::string& error) -> std::unique_ptr<AudioCaptureStream> {
        if (!open) {
            error = "No microphone.";
            return nullptr;
        }
        return open(std::move(handler), error);
    };
    auto session = CaptureSession::open(std::move(options));
    if (session->state() != CaptureSession::State::running) {
        appendLog("\u274C Microphone failed: " + session->error());
        session->close();
        // Cleared so that the retry's start() gets past its already-running branch.
        isRunning_ = false;
        std::weak_ptr<bool> alive = alive_;
        retryTimer_ = deps_.scheduler->schedule(kRetryAfterAudioFailure, [this, alive] {
            if (!alive.lock() || !*alive.lock()) return;
            retryTimer_ = 0;
            // Skipped when something else has started the listener in the meantime, or when no
            // handler was ever given.
            if (isRunning_ || !onDetected_) return;
            appendLog("\U0001F504 Retrying after microphone failure...");
            start(onDetected_);
        });
        return false;
    }
    session_ = std::move(session);
    // From the first sample on, so the feed's count is the session position.
    feedId_ = session_->subscribe(
        [feed = feed_](const std::int16_t* samples, std::size_t count) {
            // Runs on the microphone's thread; the count is increased in the same locked step that
            // feeds the task, so taskStart taken under this lock marks the task's first sample
            // exactly.
            std::lock_guard lock(feed->mutex);
            feed->samples += count;
            if (feed->task) feed->task->append(samples, count);
        },
        0);
    appendLog("\u2705 Microphone started");
    // The first stall check compares against 0, the count of a freshly opened session.
    if (deps_.audioStallSeconds > 0) checkAudioFlow(stopGeneration_, 0);
    return true;
}

// Polls every audioStallSeconds with the previous count as baseline: a count that moved from 0 to
// 48000 reschedules with 48000, and a second tick still at 48000 treats the microphone as lost.
void WakeWordListener::checkAudioFlow(std::uint64_t generation, std::uint64_t samplesBefore) {
    std::weak_ptr<bool> alive = alive_;
    stallTimer_ = deps_.scheduler->schedule(deps_.audioStallSeconds, [this, alive, generation, samplesBefore] {
        if (!alive.lock() || !*alive.lock()) return;
        stallTimer_ = 0;
        if (generation != stopGeneration_ || !session_) return;
        std::uint64_t samples = 0;
        {
            std::lock_guard lock(feed_->mutex);
            samples = feed_->samples;
        }
        if (samples != samplesBefore) return checkAudioFlow(generation, samples);
        // Lost like a failed start: closed, marked stopped, opened again later.
        appendLog("\u274C Microphone delivers no audio (sound server gone?) \u2014 reopening");
        // Makes pending results and restart closures of the current task stale before tearing
        // everything down.
        ++sessionToken_;
        deps_.scheduler->cancel(restartTimer_);
        restartTimer_ = 0;
        cancelTask();
        teardownAudio();
        isRunning_ = false;
        retryTimer_ = deps_.scheduler->schedule(kRetryAfterAudioFailure, [this, alive] {
            if (!alive.lock() || !*alive.lock()) return;
            retryTimer_ = 0;
            if (isRunning_ || !onDetected_) return;
            appendLog("\U0001F504 Retrying after microphone failure...");
            start(onDetected_);
        });
    });
}

void WakeWordListener::teardownAudio() {
    if (!session_) return;
    // Unsubscribing before closing stops further appends; the count reset below makes the next
    // session's positions start at 0.
    session_->unsubscribe(feedId_);
    session_->close();
    session_.reset();
    feedId_ = 0;
    {
        std::lock_guard lock(feed_->mutex);
        feed_->samples = 0;
    }
    appendLog("\u23F9 Microphone stopped");
}

// The session is moved out before stop(), so stop's teardownAudio finds none and the microphone
// keeps running for the caller, while the task and timers are still cancelled. lastDetectionEnd_
// survives for the caller to locate the wake word.
std::shared_ptr<CaptureSession> WakeWordListener::handOverSession() {
    if (!session_ || session_->state() != CaptureSession::State::running) return nullptr;
    session_->unsubscribe(feedId_);
    feedId_ = 0;
    auto session = std::move(session_);
    session_.reset();
    {
        std::lock_guard lock(feed_->mutex);
        feed_->samples = 0;
    }
    appendLog("\u27A1 Microphone handed to the recording");
    stop();
    return session;
}

// The task is taken out under the lock and cancelled outside it, so the microphone thread is not
// held up and can no longer append to it.
void WakeWordListener::cancelTask() {
    std::shared_ptr<SpeechRecognitionTask> task;
    {
        std::lock_guard lock(feed_->mutex);
        task = std::move(feed_->task);
        feed_->task.reset();
    }
    if (task) {
        task->cancel();
        task->endAudio();
    }
}

// Each call takes a fresh token; results and timers of earlier tasks compare their token and do
// nothing.
void WakeWordListener::startRecognitionTask() {
    deps_.scheduler->cancel(restartTimer_);
    restartTimer_ = 0;
    cancelTask();
    const std::uint64_t token = ++sessionToken_;
    // A new task's transcript starts empty, so the count of words already seen starts over.
    lastSeenWordCount_ = 0;
    std::weak_ptr<bool> alive = alive_;
    const auto again = [this, alive, token] {
        if (!alive.lock() || !*alive.lock()) return;
        if (isRunning_ && token == sessionToken_) startRecognitionTask();
    };
    // The phrases are rebuilt from the current triggerWord_ on every task start.
    auto recognizer = deps_.makeRecognizer ? deps_.makeRecognizer(keyPhrases(triggerWord_)) : nullptr;
    if (!recognizer || !recognizer->isAvailable()) {
        appendLog("Recognizer unavailable \u2014 retrying task start in 5s");
        restartTimer_ = deps_.scheduler->schedule(kRetryUnavailable, again);
        return;
    }
    appendLog(std::string("--- Recognition task start (supportsOnDevice=") +
              (recognizer->supportsOnDeviceRecognition() ? "true" : "false") + ") ---");
    auto post = deps_.postToMain;
    auto task = recognizer->recognitionTask(
        true, [this, alive, post, token](const SpeechRecognitionResult* result, const std::string* error) {
            // The pointed-to values are copied before posting because the closure runs later on
            // the main thread.
            std::optional<SpeechRecognitionResult> r = result ? std::optional(*result) : std::nullopt;
            std::optional<std::string> e = error ? std::optional(*error) : std::nullopt;
            post([this, alive, token, r, e] {
                if (alive.lock() && *alive.lock()) handleResult(token, r, e);
            });
        });
    {
        std::lock_guard lock(feed_->mutex);
        feed_->task = std::move(task);
        // Recorded under the same lock as the feed, so result sample counts can be turned into
        // session positions.
        feed_->taskStart = feed_->samples;
    }
    // Replaces the task after 50 s unless a newer task, a stop or a result restart has superseded
    // this token.
    restartTimer_ = deps_.scheduler->schedule(kProactiveRestart, [this, alive, token] {
        if (!alive.lock() || !*alive.lock()) return;
        if (!isRunning_ || token != sessionToken_) return;
        appendLog("50s proactive task restart");
        startRecognitionTask();
    });
}

void WakeWordListener::handleResult(std::uint64_t token, std::optional<SpeechRecognitionResult> result,
                                    std::optional<std::string> error) {
    if (token != sessionToken_) return;
    // Errors mentioning "No speech" or a cancellation are neither printed nor logged, but still
    // lead to a restart below.
    if (error && error->find("No speech") == std::string::npos && error->find("cancel") == std::string::npos &&
        error->find("Cancel") == std::string::npos) {
        if (deps_.print) deps_.print("[WakeWord] Recognition error: " + *error);
        appendLog("ERROR: " + *error);
    }
    std::string newText;
    if (result) {
        // Results are cumulative transcripts: with 2 words seen ("hello there") and a result
        // "hello there record", newText is "record" and the count becomes 3; a revision to fewer
        // words gives no new text and lowers the count.
        const auto words = splitWords(lowered(result->text));
        if (words.size() > lastSeenWordCount_) newText = joined(words, lastSeenWordCount_);
        lastSeenWordCount_ = words.size();
        if (!newText.empty() && newText != "\u2026" && deps_.logHeard) appendLog("Heard: \"" + newText + "\"");
    }
    const double now = deps_.scheduler->now();
    // The cooldown starts at -1e300 so the first match always passes; a match at 10 s sets 12.5 s,
    // so a repeat at 12 s is ignored and one at 12.6 s fires.
    if (!newText.empty() && matchesWakeWord(newText, triggerWord_) && now > cooldownUntil_) {
        cooldownUntil_ = now + kWakeWordCooldown;
        {
            // Where the word ended: the recogniser had heard up to here when
            // it reported the word, so the recording can begin right after it.
            std::lock_guard lock(feed_->mutex);
            // Non-empty newText implies a result is present. With taskStart 160000 and
            // samplesHeard 24000 the end is 184000; a zero count falls back to the current session
            // position.
            lastDetectionEnd_ = result->samplesHeard > 0 ? feed_->taskStart + result->samplesHeard : feed_->samples;
        }
        appendLog("\u2705 TRIGGERED by '" + newText + "'");
        // Posted rather than called, so the handler runs after this result has been handled.
        if (auto handler = onDetected_) deps_.postToMain(handler);
    }
    // Checked independently of the wake word, so one piece of text can fire both, each with its
    // own cooldown.
    if (meetingCallback_ && matchesMeetingPhrase(newText) && now > meetingCooldownUntil_) {
        meetingCooldownUntil_ = now + kMeetingCooldown;
        appendLog("\U0001F4CB MEETING triggered by '" + newText + "'");
        deps_.postToMain(meetingCallback_);
    }
    // An error or final result ends the task; the replacement 0.5 s later takes the restart
    // timer's place, superseding the 50 s proactive restart.
    if (error || (result && result->isFinal)) {
        if (!isRunning_) return;
        std::weak_ptr<bool> alive = alive_;
        deps_.scheduler->cancel(restartTimer_);
        restartTimer_ = deps_.scheduler->schedule(kRestartAfterResult, [this, alive, token] {
            if (!alive.lock() || !*alive.lock()) return;
            if (isRunning_ && token == sessionToken_) startRecognitionTask();
        });
    }
}

// Safe to repeat: both counters advance, all timer ids return to 0, and teardownAudio does nothing
// without a session.
void WakeWordListener::stop() {
    appendLog("=== stop() called ===");
    isRunning_ = false;
    ++sessionToken_;
    ++stopGeneration_;
    deps_.scheduler->cancel(restartTimer_);
    deps_.scheduler->cancel(retryTimer_);
    deps_.scheduler->cancel(stallTimer_);
    restartTimer_ = retryTimer_ = stallTimer_ = 0;
    cancelTask();
    teardownAudio();
    appendLog("WakeWord stopped");
}

}  // namespace talvex
