#pragma once
// Dictation: the hotkey listener and how the keys are read, the recording
// sessions (press, hold, hands-free and continuous), metering and
// endpointing, the pipeline job, and what happens to its text on the main
// thread (insertion, spoken line breaks, workflows, corrections). Owns the
// tray's pause switch, "Stop Recording Now", continuous dictation, "Paste
// Last Dictation", the backend and mode choices, and the dictation part of
// the menu's status.
//
// Threads: every public method is called on the main thread unless it says
// otherwise; the pipeline job runs on the worker queue and comes back to the
// main thread for insertion. Created as a shared_ptr by create() (timers,
// listener callbacks and the pipeline's hand-offs hold it weakly and do
// nothing once it is gone).
#include "app/ServiceParts.h"
#include "core/PlatformText.h"
#include "input/HotkeyListenerSupervisor.h"
#include "input/KeySourceChooser.h"
#include "pipeline/DictationCapture.h"
#include "pipeline/DictationPipeline.h"
#include "pipeline/Endpointing.h"
#include "ui/MenuBarController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace talvex {

struct MenuBarSnapshot;

class DictationController : public std::enable_shared_from_this<DictationController> {
public:
    struct Links {
        // Command mode: a command being recorded holds the one recorder; the
        // command key's listener starts with the hotkey's; the utilities
        // submenu follows the backend.
        std::function<bool()> isCommandModeActive;
        std::function<void()> startCommandModeListenerIfNeeded;
        std::function<void()> rebuildCustomUtilitiesMenu;
        // Meetings: a running meeting has the microphone.
        std::function<bool()> isMeetingRecording;
        // The wake word gives the microphone up while a recording runs and
        // takes it back after; a key-down may borrow its running stream.
        std::function<void()> startWakeWordIfEnabled;
        std::function<void()> stopWakeWordListener;
        std::function<std::shared_ptr<CaptureSession>()> wakeWordSession;
        std::function<bool()> wakeWordListeningForCapture;
        std::function<void()> resumeWakeWordAfterFailedRecording;
        // The history changed (newest first): the history window follows.
        std::function<void(const std::vector<DictationHistoryEntry>&)> historyChanged;
        // Start-up step 8 again when dictation resumes: what Talvex needs from the desktop.
        std::function<void()> requestPermissions;
        // The tray: the menu once built (nullptr before), and its refresh.
        std::function<MenuBarController*()> menuBar;
        std::function<void()> updateMenuBarState;
        std::function<void()> updateMenuBarStateAsync;
    };

    static std::shared_ptr<DictationController> create(std::shared_ptr<ServiceParts> parts, Links links);
    ~DictationController();

    // ---- Recording ----
    // The hotkey's press-state handler: a press starts a recording when none
    // runs; anything else stops the one that runs.
    void handlePressState(bool pressed);
    void startRecording();
    void stopRecording();
    // A hold turned into a shortcut (Ctrl+C…): the recording is thrown away.
    void cancelRecording();
    // The tap-hold key went down and may become a hold: the microphone opens
    // into the pre-roll ring. The press did not become a hold: the ring goes.
    void handleMayBecomeHold();
    void handleHoldAbandoned();
    // A hands-free recording that ends by itself when the speaker stops.
    void startVoiceTriggeredRecording();
    // The wake word's stream, from `fromSample`, for the next recording; or
    // the adopted stream is not needed after all.
    void adoptWakeWordSession(std::shared_ptr<CaptureSession> session, std::uint64_t fromSample);
    void abandonCapture();
    [[nodiscard]] bool isRecording() const { return isRecording_; }
    // Main thread: a dictation is being transcribed (the tray says so).
    [[nodiscard]] bool isTranscribing() const { return dictationsInProgress_ > 0; }
    [[nodiscard]] bool isListenerEnabled() const { return isListenerEnabled_; }
    [[nodiscard]] const DictationContext& activeContext() const { return activeContext_; }
    [[nodiscard]] const std::string& lastDictatedText() const { return lastDictatedText_; }

    // ---- The tray's items ----
    void setActiveModeFromMenu(const std::string& modeID);
    void switchBackendFromMenu(TranscriptionBackend backend);
    void toggleListenerFromMenu();
    void pasteLastDictation();
    void stopRecordingFromMenu();
    // Continuous dictation on or off (the menu's switch).
    void toggleContinuousModeFromMenu();
    // Hands the controller's tray items to the menu being built.
    void addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices);
    // The dictation part of the menu's status.
    void describeMenu(MenuBarSnapshot& state) const;

    // ---- The hotkey ----
    [[nodiscard]] HotkeyListenerSupervisor& hotkeys() { return *hotkeySupervisor_; }
    [[nodiscard]] bool hasHotkeyListener() const { return hotkeySupervisor_ && hotkeySupervisor_->hasListener(); }
    [[nodiscard]] std::optional<KeySourceKind> keySourceKind() const { return keySourceKind_; }
    [[nodiscard]] std::optional<platformText::WaylandKeys> waylandKeys() const { return waylandKeys_; }
    // A Wayland session is told once per situation how the hotkey is read there
    // (evdev, portal, X11 apps only or nothing) and what that costs.
    void announceWaylandLimits();

    // ---- Dictation results ----
    // ":date", ":time", ":name" and ":clipboard" replaced when enabled.
    std::string performDynamicExpansions(const std::string& text) const;
    // The Parakeet installer's paths, stored through the configuration owner.
    void storeParakeetPaths(const ParakeetPaths& paths);

private:
    DictationController(std::shared_ptr<ServiceParts> parts, Links links);
    DictationCapture& dictationCapture();
    void startMeteringTimer();
    void meteringTick();
    void handleLiveTranscript(const std::string& text);
    void scheduleAutoStop();
    void resetEndpointing();
    void restorePreviousInputDevice();
    void finishInsertion(const InsertionRequest& request);
    void performVoiceEdit(VoiceEditAction action, const DictationContext& context);
    void executeWorkflow(const VoiceWorkflow& workflow, const std::string& query);
    void startObservationForCorrection(const std::string& baseline, const std::string& insertedText);
    void showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const;
    bool changeConfig(const ConfigurationOwner::Edit& edit) { return parts_->changeConfig(edit); }
    DictationPipelineEnvironment pipelineEnvironment();
    HotkeyListenerSupervisor::Callbacks hotkeyCallbacks();
    // The key source chooser's outcome: remembered for the command key, the
    // status line and the notice.
    void keySourceChosen(const KeySourceChoice& choice);

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value
    Links links_;
    std::unique_ptr<HotkeyListenerSupervisor> hotkeySupervisor_;
    std::shared_ptr<DictationPipeline> pipeline_;
    std::unique_ptr<DictationCapture> dictationCapture_;  // the press's armed microphone
    std::shared_ptr<CaptureSession> captureSession_;      // the running dictation's microphone
    bool isListenerEnabled_ = true;
    DictationContext activeContext_;
    // How the hotkey is read: the chosen key source, and on Wayland its situation.
    std::optional<KeySourceKind> keySourceKind_;
    std::optional<platformText::WaylandKeys> waylandKeys_;
    std::optional<platformText::WaylandKeys> announcedWaylandKeys_;

    bool isRecording_ = false;
    // Dictations handed to the pipeline and not yet done (main thread).
    int dictationsInProgress_ = 0;
    bool isVoiceTriggeredRecording_ = false;
    bool isContinuousChunk_ = false;
    std::optional<double> recordingStartedAt_;  // steady seconds
    EndpointState endpoint_;
    QTimer* autoStopTimer_ = nullptr;
    QTimer* meteringTimer_ = nullptr;
    std::optional<std::string> previousDefaultInputDevice_;
    std::string lastDictatedText_;
    QTimer* correctionPollTimer_ = nullptr;
    int correctionPollCount_ = 0;
};

// The word a user changed in the inserted text: (old, new) when before and
// after differ in exactly one word that came from the inserted text.
std::optional<std::pair<std::string, std::string>> detectSingleWordReplacement(const std::string& before,
                                                                               const std::string& after,
                                                                               const std::string& inserted);

}  // namespace talvex
