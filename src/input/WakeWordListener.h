#pragma once
// Hands-free start: listens to the microphone all the time for the wake word
// (which starts a dictation) and the meeting phrases (which toggle meeting
// recording). Runs the local recogniser in keyword-spotting mode on its own
// microphone stream, looks only at the words new in each result, and starts
// a fresh recognition task regularly. The service stops it whenever a
// recording needs the microphone and starts it again afterwards; a recording
// that starts while it listens takes its stream over (handOverSession), with
// the audio its ring still holds, so nothing said after the wake word or
// since the hotkey went down is lost to reopening the microphone.
#include "input/ListenerScheduler.h"
#include "backends/speech/SpeechRecognizer.h"
#include "platform/AudioCapture.h"
#include "platform/CaptureSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

// The debug log, ~/.talvex/logs/wakeword.log: one line per entry, the local
// date and time, a space and the message. Capped: a file over the cap is
// moved to wakeword.log.1 (replacing the older one) before the next line.
// Write failures are ignored. Main thread.
class WakeWordLog {
public:
    explicit WakeWordLog(std::filesystem::path file, std::uintmax_t capBytes = 1024 * 1024)
        : file_(std::move(file)), capBytes_(capBytes) {}
    void append(const std::string& message) const;
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::uintmax_t capBytes_;
};

class WakeWordListener {
public:
    // Timings, in seconds.
    static constexpr double kProactiveRestart = 50.0;
    static constexpr double kRestartAfterResult = 0.5;
    static constexpr double kRetryUnavailable = 5.0;
    static constexpr double kRetryAfterAudioFailure = 2.0;
    static constexpr double kWakeWordCooldown = 2.5;
    static constexpr double kMeetingCooldown = 4.0;

    struct Dependencies {
        // Timers and the clock of the cooldowns (main thread).
        std::shared_ptr<ListenerScheduler> scheduler;
        // Runs a function on the main thread later (from any thread).
        std::function<void(std::function<void()>)> postToMain;
        // Opens the microphone; nullptr with `error` when it cannot record.
        std::function<std::unique_ptr<AudioCaptureStream>(AudioCaptureStream::Handler, std::string& error)>
            openMicrophone;
        // The spotting recogniser for these phrases; nullptr when none exists.
        std::function<std::shared_ptr<SpeechRecognizer>(const std::vector<std::string>& phrases)> makeRecognizer;
        // Runs on a background thread: why the wake word cannot be listened
        // for (a word the model cannot spell), or nothing when it can.
        std::function<std::optional<std::string>(const std::string& wakeWord)> checkWakeWord;
        // The debug log; "Heard:" lines are written only when logHeard is set.
        std::function<void(const std::string&)> log;
        bool logHeard = false;
        // Lines for the program's own output.
        std::function<void(const std::string&)> print;
        // A microphone that delivers nothing for this long is taken for lost
        // (the sound server went away) and opened again; 0: never checked.
        double audioStallSeconds = 0;
    };

    // The program's instance: the microphone, the local spotter, QTimers, the
    // log in `logsDirectory` ("Heard:" lines when TALVEX_WAKEWORD_DEBUG=1).
    // Created on the first call, which must name the folder. Main thread.
    static WakeWordListener& shared(const std::filesystem::path& logsDirectory = {});

    explicit WakeWordListener(Dependencies deps);
    ~WakeWordListener();
    WakeWordListener(const WakeWordListener&) = delete;
    WakeWordListener& operator=(const WakeWordListener&) = delete;

    // Main thread. Stores the handler and starts listening; when already
    // running, keeps the new handler and only restarts the recognition task.
    void start(std::function<void()> onDetected);
    // Main thread. Stops listening; every pending result and timer goes stale.
    void stop();
    // Main thread. Stops listening like stop() but leaves the microphone
    // running and gives its session to the caller, who closes it; nullptr
    // (and nothing stops) when no stream runs.
    std::shared_ptr<CaptureSession> handOverSession();
    // Main thread. The session position just after the audio in which the
    // latest wake word was heard (the recogniser had heard up to there).
    [[nodiscard]] std::optional<std::uint64_t> lastDetectionEnd() const { return lastDetectionEnd_; }

    // Main thread. Takes effect at the next start.
    void setTriggerWord(const std::string& word);
    [[nodiscard]] const std::string& triggerWord() const { return triggerWord_; }
    void setMeetingTriggerCallback(std::function<void()> callback) { meetingCallback_ = std::move(callback); }
    // Called with the message when the wake word is refused (main thread).
    void setRefusalHandler(std::function<void(const std::string&)> handler) { onRefused_ = std::move(handler); }
    void appendLog(const std::string& message) const;

    // Meant to be listening (set by start, cleared by stop or an audio failure).
    [[nodiscard]] bool isRunning() const { return isRunning_; }
    // A recognition task runs and is fed by the microphone.
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] std::uint64_t sessionToken() const { return sessionToken_; }

    // The phrases spotted for a wake word: its variants (for "record") or the
    // word itself, then the meeting phrases.
    static std::vector<std::string> keyPhrases(const std::string& triggerWord);
    static bool matchesWakeWord(const std::string& text, const std::string& triggerWord);
    static bool matchesMeetingPhrase(const std::string& text);
    // The words of the default wake word's variants and the meeting phrases.
    static const std::vector<std::string>& defaultVariants();
    static const std::vector<std::string>& meetingPhrases();

private:
    void afterCheck(std::uint64_t token, const std::optional<std::string>& refusal);
    bool setupAudio();
    void teardownAudio();
    void startRecognitionTask();
    void handleResult(std::uint64_t token, std::optional<SpeechRecognitionResult> result,
                      std::optional<std::string> error);
    void cancelTask();
    void checkAudioFlow(std::uint64_t generation, std::uint64_t samplesBefore);

    Dependencies deps_;
    std::function<void()> onDetected_;
    std::function<void()> meetingCallback_;
    std::function<void(const std::string&)> onRefused_;
    std::string triggerWord_ = "record";
    bool isRunning_ = false;
    std::uint64_t sessionToken_ = 0;
    std::size_t lastSeenWordCount_ = 0;
    double cooldownUntil_ = -1e300;
    double meetingCooldownUntil_ = -1e300;
    std::uint64_t stopGeneration_ = 0;
    ListenerScheduler::TimerId restartTimer_ = 0;
    ListenerScheduler::TimerId retryTimer_ = 0;
    ListenerScheduler::TimerId stallTimer_ = 0;
    std::shared_ptr<CaptureSession> session_;
    CaptureSession::SubscriptionId feedId_ = 0;
    std::optional<std::uint64_t> lastDetectionEnd_;

    // Shared with the microphone's thread: the task its audio goes to.
    struct Feed {
        std::mutex mutex;
        std::shared_ptr<SpeechRecognitionTask> task;
        std::uint64_t samples = 0;    // received since the microphone opened: the session position
        std::uint64_t taskStart = 0;  // the position of the current task's first sample
    };
    std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
    // Lets callbacks that outlive this object find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvex
