#pragma once
// The wake word's controller: starts and stops the shared listener around
// recordings, hands a heard wake word's stream to a hands-free recording,
// restarts a listener found stopped (the watchdog), and owns the tray's wake
// word switch and the status line the settings window shows. What it needs
// of dictation, meetings and the windows comes through Links.
//
// Threads: every public method, every link and every callback it installs
// runs on the main thread. Created as a shared_ptr (its timers and the
// listener's callbacks hold it weakly and do nothing once it is gone).
#include "config/ConfigurationOwner.h"
#include "config/FlowConfig.h"
#include "platform/CaptureSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace talvex {

class WakeWordListener;

class WakeWordController : public std::enable_shared_from_this<WakeWordController> {
public:
    struct Links {
        // Changes the configuration through its owner; false when not saved.
        std::function<bool(const ConfigurationOwner::Edit&)> changeConfig;
        // Dictation: not paused, a recording runs, the heard word's stream
        // (from the sample where the word ended) for the next recording, the
        // adopted stream no longer needed, and a hands-free recording.
        std::function<bool()> isListenerEnabled;
        std::function<bool()> isRecording;
        std::function<void(std::shared_ptr<CaptureSession> session, std::uint64_t fromSample)> adoptSession;
        std::function<void()> abandonCapture;
        std::function<void()> startVoiceTriggeredRecording;
        // Meetings: the meeting phrase.
        std::function<void()> toggleMeetingRecording;
        // The settings window's status line (only while the window exists) and the tray.
        std::function<bool()> hasStatusLine;
        std::function<void(const std::string& text, bool refused)> showStatus;
        std::function<void()> updateMenuBarState;
    };

    WakeWordController(ConfigurationOwner& configOwner, Links links);
    ~WakeWordController();
    WakeWordController(const WakeWordController&) = delete;
    WakeWordController& operator=(const WakeWordController&) = delete;

    // Starts the shared listener when the wake word is on, dictation is not
    // paused and no recording runs; otherwise logs why not.
    void startWakeWordIfEnabled();
    void stopWakeWordListener();
    // Start-up: the 20-second watchdog that restarts a listener found stopped.
    void startWakeWordWatchdog();
    // The listener heard the wake word: a hands-free recording 0.15 s later.
    void handleWakeWordDetected();
    // The listener heard a meeting phrase.
    void toggleMeetingByVoice();
    // The tray's wake word switch.
    void toggleWakeWordFromMenu();
    // Listening, and the wake word was not refused.
    [[nodiscard]] bool isWakeWordListening() const;
    // The settings window's wake-word status line (empty when off).
    [[nodiscard]] std::string wakeWordStatusText() const;
    // Hands the status line to the settings window.
    void refreshWakeWordStatus();

    // For a dictation's microphone: the listener's running stream (nullptr
    // when the listener was never used or has none).
    std::shared_ptr<CaptureSession> handOverSession();
    // Listening right now (a key-down may borrow its stream).
    [[nodiscard]] bool isListeningForCapture() const;
    // A recording that took the listener's stream failed to start: listen again.
    void resumeAfterFailedRecording();

private:
    WakeWordListener& wakeWordListener() const;

    ConfigurationOwner& configOwner_;
    const FlowConfig& config_;  // the owner's current value
    Links links_;
    QTimer* wakeWordWatchdogTimer_ = nullptr;
    std::optional<std::string> wakeWordRefusal_;
    double wakeWordDetectedAt_ = 0;  // steady seconds
    mutable bool wakeWordListenerUsed_ = false;
};

}  // namespace talvex
