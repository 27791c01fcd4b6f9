// The service's side of the wake word: starting and stopping the shared
// listener around recordings, the voice-started recording, the watchdog, the
// menu toggle and the status the settings window shows.
#include "app/VantorService.h"
#include "core/SteadyClock.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "input/WakeWordListener.h"
#include "ui/SettingsWindow.h"

#include <QTimer>

#include <iostream>

namespace talvex {
namespace {

void printLine(const std::string& line) { std::cout << line << std::endl; }

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

WakeWordListener& VantorService::wakeWordListener() const {
    // Assigned from a const method, so this flag must be mutable. It records that the process-wide
    // listener was touched.
    wakeWordListenerUsed_ = true;
    // One listener per process: its log is in the first service's folder.
    return WakeWordListener::shared(configDirectory() / "logs");
}

void VantorService::startWakeWordIfEnabled() {
    auto& listener = wakeWordListener();
    // Listening starts only when the word is enabled, dictation is not paused and no recording
    // runs. Otherwise the three flags are written to the listener's log instead.
    if (config_.wakeWordEnabled && isListenerEnabled_ && !isRecording_) {
        listener.setTriggerWord(config_.wakeWord);
        std::weak_ptr<VantorService> weak = weak_from_this();
        listener.setMeetingTriggerCallback([weak] {
            if (auto self = weak.lock()) self->toggleMeetingByVoice();
        });
        // A stored refusal makes isWakeWordListening false and becomes the settings window's
        // status text.
        listener.setRefusalHandler([weak](const std::string& message) {
            auto self = weak.lock();
            if (!self) return;
            self->wakeWordRefusal_ = message;
            self->showHUD("Wake word not recognizable \u2014 choose another", SystemColor::red, 2.5);
            self->refreshWakeWordStatus();
            self->updateMenuBarState();
        });
        // Clears any earlier refusal, so the status and menu can read as listening again.
        wakeWordRefusal_.reset();
        // Stopping first lets a running listener restart with the current trigger word and
        // callbacks.
        listener.stop();
        listener.start([weak] {
            if (auto self = weak.lock()) self->handleWakeWordDetected();
        });
        updateMenuBarState();
        refreshWakeWordStatus();
    } else {
        listener.appendLog(std::string("startWakeWordIfEnabled guard fired: enabled=") +
                           boolText(config_.wakeWordEnabled) + " listenerOn=" + boolText(isListenerEnabled_) +
                           " isRecording=" + boolText(isRecording_));
    }
}

void VantorService::stopWakeWordListener() {
    wakeWordListener().stop();
    refreshWakeWordStatus();
}

void VantorService::handleWakeWordDetected() {
    // A detection while a recording runs is ignored.
    if (isRecording_) return;
    wakeWordDetectedAt_ = steadySeconds();
    // The listener stops; its stream keeps running and goes to the recording,
    // which starts a moment later with the audio from where the word ended.
    auto& listener = wakeWordListener();
    const auto wordEnd = listener.lastDetectionEnd();
    // The capture adopts the stream from where the word ended. With no end position, it starts at
    // the samples captured so far, so the word itself is skipped either way.
    if (auto session = listener.handOverSession())
        dictationCapture().adopt(session, wordEnd.value_or(session->samplesCaptured()));
    refreshWakeWordStatus();
    std::weak_ptr<VantorService> weak = weak_from_this();
    // The start waits 0.15 s on the main thread. If a recording began meanwhile, the adopted
    // stream is abandoned instead.
    runOnMainAfter(0.15, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->isRecording_) {
            self->dictationCapture().abandoned();  // the adopted stream is not needed
            return;
        }
        self->startVoiceTriggeredRecording();
        if (self->isRecording_) {
            printLine("[WakeWord] Recording started " +
                      std::to_string(static_cast<int>((steadySeconds() - self->wakeWordDetectedAt_) * 1000)) +
                      " ms after the wake word.");
        } else {
            // The recording did not start, so the stream is released before listening resumes.
            self->dictationCapture().abandoned();
            self->startWakeWordIfEnabled();  // blocked or no microphone: listen again
        }
    });
}

void VantorService::toggleMeetingByVoice() {
    printLine("[WakeWord] Meeting phrase detected \u2014 toggling meeting recording");
    showHUD("Starting Meeting\u2026", SystemColor::blue, 1.0);
    toggleMeetingRecording();
}

void VantorService::startWakeWordWatchdog() {
    // Any earlier timer is deleted first, so only one watchdog ticks.
    delete wakeWordWatchdogTimer_;
    wakeWordWatchdogTimer_ = new QTimer();
    std::weak_ptr<VantorService> weak = weak_from_this();
    QObject::connect(wakeWordWatchdogTimer_, &QTimer::timeout, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // It restarts only when listening should run but the listener is stopped; every other case
        // waits for the next 20 s tick.
        if (!self->config_.wakeWordEnabled || !self->isListenerEnabled_ || self->isRecording_ ||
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

bool VantorService::isWakeWordListening() const {
    // A refused word counts as not listening, even while the listener runs.
    return wakeWordListener().isRunning() && !wakeWordRefusal_;
}

std::string VantorService::wakeWordStatusText() const {
    // Empty when the word is off. The checks run in order: a refusal message, then listening, then
    // paused, and any other case is transient.
    if (!config_.wakeWordEnabled) return "";
    if (wakeWordRefusal_) return *wakeWordRefusal_;
    if (isWakeWordListening()) return "Listening for \u201C" + config_.wakeWord + "\u201D.";
    if (!isListenerEnabled_) return "Not listening while dictation is paused.";
    return "Not listening right now (a recording runs, or the microphone is being reopened); it resumes by itself.";
}

void VantorService::refreshWakeWordStatus() {
    // Nothing happens until the settings window exists.
    if (settingsWindow_) settingsWindow_->setWakeWordStatus(wakeWordStatusText(), wakeWordRefusal_.has_value());
}

}  // namespace talvex
