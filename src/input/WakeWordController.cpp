/*
 * Drives the process-wide wake-word listener for this controller. It starts listening when the
 * configuration, the dictation switch and the recording state allow. A detection becomes a
 * voice-triggered recording that adopts the listener's audio stream, and listening resumes after a
 * failed start or from a 20 s watchdog. Callbacks and timers capture a weak pointer, so they do
 * nothing once the controller is gone, and they reach it only if it is owned by a shared_ptr.
 * wakeWordListenerUsed_ records whether the shared listener was touched, so teardown and the
 * capture queries never create it needlessly.
 */
#include "input/WakeWordController.h"
#include "core/SteadyClock.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "input/WakeWordListener.h"

#include <QTimer>

#include <iostream>

namespace talvex {
namespace {

void printLine(const std::string& line) { std::cout << line << std::endl; }

const char* boolText(bool value) { return value ? "true" : "false"; }

void showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) {
    VisualCueHUD::shared().show(message, color, autoHide);
}

}  // namespace

WakeWordController::WakeWordController(ConfigurationOwner& configOwner, Links links)
    : configOwner_(configOwner), config_(configOwner.current()), links_(std::move(links)) {}

// The listener is stopped only if this controller ever obtained it, so destroying an unused
// controller does not create the shared listener.
WakeWordController::~WakeWordController() {
    delete wakeWordWatchdogTimer_;
    if (wakeWordListenerUsed_) wakeWordListener().stop();
}

// Every access sets the flag, including access from const methods.
WakeWordListener& WakeWordController::wakeWordListener() const {
    wakeWordListenerUsed_ = true;
    // One listener per process: its log is in the first service's folder.
    return WakeWordListener::shared(configOwner_.store().configDirectory() / "logs");
}

void WakeWordController::startWakeWordIfEnabled() {
    auto& listener = wakeWordListener();
    // All three must hold. Otherwise the guard's values go to the listener's log and nothing
    // starts.
    if (config_.wakeWordEnabled && links_.isListenerEnabled() && !links_.isRecording()) {
        listener.setTriggerWord(config_.wakeWord);
        std::weak_ptr<WakeWordController> weak = weak_from_this();
        listener.setMeetingTriggerCallback([weak] {
            if (auto self = weak.lock()) self->toggleMeetingByVoice();
        });
        listener.setRefusalHandler([weak](const std::string& message) {
            auto self = weak.lock();
            if (!self) return;
            self->wakeWordRefusal_ = message;
            showHUD("Wake word not recognizable \u2014 choose another", SystemColor::red, 2.5);
            self->refreshWakeWordStatus();
            self->links_.updateMenuBarState();
        });
        // The refusal is cleared and the listener stopped before starting, so each start begins
        // with no refusal and a fresh run.
        wakeWordRefusal_.reset();
        listener.stop();
        listener.start([weak] {
            if (auto self = weak.lock()) self->handleWakeWordDetected();
        });
        links_.updateMenuBarState();
        refreshWakeWordStatus();
    } else {
        listener.appendLog(std::string("startWakeWordIfEnabled guard fired: enabled=") +
                           boolText(config_.wakeWordEnabled) + " listenerOn=" + boolText(links_.isListenerEnabled()) +
                           " isRecording=" + boolText(links_.isRecording()));
    }
}

void WakeWordController::stopWakeWordListener() {
    wakeWordListener().stop();
    refreshWakeWordStatus();
}

void WakeWordController::handleWakeWordDetected() {
    // A detection during a recording is ignored.
    if (links_.isRecording()) return;
    wakeWordDetectedAt_ = steadySeconds();
    // The listener stops; its stream keeps running and goes to the recording,
    // which starts a moment later with the audio from where the word ended.
    auto& listener = wakeWordListener();
    const auto wordEnd = listener.lastDetectionEnd();
    // The recording adopts the listener's session from the end of the detected word. When no end
    // is known it starts from the current sample count.
    if (auto session = listener.handOverSession())
        links_.adoptSession(session, wordEnd.value_or(session->samplesCaptured()));
    refreshWakeWordStatus();
    std::weak_ptr<WakeWordController> weak = weak_from_this();
    // After 150 ms: if a recording began meanwhile, the adopted stream is dropped. Otherwise a
    // voice-triggered recording starts, and if it fails, the capture is dropped and listening
    // resumes.
    runOnMainAfter(0.15, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->links_.isRecording()) {
            self->links_.abandonCapture();  // the adopted stream is not needed
            return;
        }
        self->links_.startVoiceTriggeredRecording();
        if (self->links_.isRecording()) {
            // Time since detection in milliseconds, truncated; for example, 0.2137 s gives 213.
            printLine("[WakeWord] Recording started " +
                      std::to_string(static_cast<int>((steadySeconds() - self->wakeWordDetectedAt_) * 1000)) +
                      " ms after the wake word.");
        } else {
            self->links_.abandonCapture();
            self->startWakeWordIfEnabled();  // blocked or no microphone: listen again
        }
    });
}

void WakeWordController::toggleMeetingByVoice() {
    printLine("[WakeWord] Meeting phrase detected \u2014 toggling meeting recording");
    showHUD("Starting Meeting\u2026", SystemColor::blue, 1.0);
    links_.toggleMeetingRecording();
}

void WakeWordController::startWakeWordWatchdog() {
    // Deleting any earlier timer first keeps a single watchdog across repeated calls.
    delete wakeWordWatchdogTimer_;
    wakeWordWatchdogTimer_ = new QTimer();
    std::weak_ptr<WakeWordController> weak = weak_from_this();
    QObject::connect(wakeWordWatchdogTimer_, &QTimer::timeout, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // A restart happens only when the wake word is enabled, dictation is on, no recording runs
        // and the listener is stopped.
        if (!self->config_.wakeWordEnabled || !self->links_.isListenerEnabled() || self->links_.isRecording() ||
            self->wakeWordListener().isRunning())
            return;
        printLine("[Watchdog] WakeWordListener not running \u2014 restarting...");
        self->wakeWordListener().appendLog("[Watchdog] Dead session detected \u2014 restarting");
        self->startWakeWordIfEnabled();
    });
    // 20 s with some slack: a coarse timer lets the system batch wake-ups.
    wakeWordWatchdogTimer_->setTimerType(Qt::CoarseTimer);
    wakeWordWatchdogTimer_->start(20000);
}

void WakeWordController::toggleWakeWordFromMenu() {
    // The new value is the inverse of the current one; if changeConfig returns false, no message
    // or refresh follows.
    const bool on = !config_.wakeWordEnabled;
    // The listener starts or stops as the configuration changes.
    if (!links_.changeConfig([on](FlowConfig& c) { c.wakeWordEnabled = on; })) return;
    if (config_.wakeWordEnabled) {
        showHUD("Wake Word On \u2014 say '" + config_.wakeWord + "'", SystemColor::green, 1.5);
    } else {
        showHUD("Wake Word Off", SystemColor::grey, 1.0);
    }
    refreshWakeWordStatus();
    links_.updateMenuBarState();
}

bool WakeWordController::isWakeWordListening() const {
    // A recorded refusal counts as not listening, even while the listener runs.
    return wakeWordListener().isRunning() && !wakeWordRefusal_;
}

std::string WakeWordController::wakeWordStatusText() const {
    // Empty when the wake word is off; a refusal message takes precedence over the running state.
    if (!config_.wakeWordEnabled) return "";
    if (wakeWordRefusal_) return *wakeWordRefusal_;
    if (isWakeWordListening()) return "Listening for \u201C" + config_.wakeWord + "\u201D.";
    if (!links_.isListenerEnabled()) return "Not listening while dictation is paused.";
    return "Not listening right now (a recording runs, or the microphone is being reopened); it resumes by itself.";
}

void WakeWordController::refreshWakeWordStatus() {
    // The second argument marks whether the text is a refusal.
    if (links_.hasStatusLine()) links_.showStatus(wakeWordStatusText(), wakeWordRefusal_.has_value());
}

std::shared_ptr<CaptureSession> WakeWordController::handOverSession() {
    // Returns null without creating the shared listener when this controller never used it.
    if (!wakeWordListenerUsed_) return nullptr;
    return wakeWordListener().handOverSession();
}

bool WakeWordController::isListeningForCapture() const {
    return wakeWordListenerUsed_ && wakeWordListener().isListening();
}

void WakeWordController::resumeAfterFailedRecording() {
    // Listening is restarted only if the listener was used and is stopped; startWakeWordIfEnabled
    // then checks its own conditions.
    if (wakeWordListenerUsed_ && !wakeWordListener().isRunning()) startWakeWordIfEnabled();
}

}  // namespace talvex
