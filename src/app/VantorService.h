#pragma once
// The one owner of every long-lived object of the running program. Created once
// by the entry point (as a shared_ptr, so that closures can hold it weakly) and
// alive until the process ends. Every public method is called on the main thread.
#include "core/SerialQueue.h"
#include "config/ConfigStore.h"
#include "config/ConfigurationOwner.h"
#include "config/DictationHistoryStore.h"
#include "config/FlowConfig.h"
#include "config/TalvexStats.h"
#include "core/PlatformText.h"
#include "input/HotkeyListenerSupervisor.h"
#include "input/KeySourceChooser.h"
#include "input/PasteInjector.h"
#include "meetings/MeetingLiveDisplay.h"
#include "meetings/MeetingNoteStore.h"
#include "config/DictationContext.h"
#include "pipeline/DictationCapture.h"
#include "pipeline/DictationPipeline.h"
#include "pipeline/DictationRecorder.h"
#include "pipeline/Endpointing.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace talvex {

class CommandModeListener;
class DictationHistoryWindow;
class SettingsWindow;
class GeminiClient;
class GeminiClientCache;
class LiveDictationStreamer;
class MeetingRecorder;
class MeetingSession;
struct MeetingChunkFile;
class MenuBarController;
class MeetingWindowController;
class OnboardingWindow;
class TalvexUpdater;
class WakeWordListener;
struct ReleaseInfo;
struct UpdateCheckResult;

class VantorService : public std::enable_shared_from_this<VantorService> {
public:
    // Builds the fields in order; throws when the configuration cannot be loaded.
    static std::shared_ptr<VantorService> create(ConfigStore store = ConfigStore());
    ~VantorService();

    // The start-up sequence, ending in the application event loop. Returns the
    // loop's exit code once the user quits.
    int run();

    void printStartup() const;
    void purgeTemporaryDirectory();
    // Changes the configuration through its owner; a failed save is printed and
    // nothing changes. Returns whether the change was saved.
    bool changeConfig(const ConfigurationOwner::Edit& edit);
    // Saves the configuration as it is now, for tests that set it up through
    // mutableConfig(); a failure is printed.
    void persistConfig();
    // The menu's quit command (also SIGINT and SIGTERM): a running recording
    // is stopped, the listener stopped and the event loop ends. Queued work is
    // not waited for (the entry point exits at once).
    void quitFromMenu();

    // ---- The tray menu (main thread) ----
    // Start-up steps 4-6: the update checker, the tray menu, the history window.
    void setupUpdater();
    void setupStatusBarMenu();
    void setupHistoryWindow();
    void updateMenuBarState();
    // Any thread: queues updateMenuBarState() on the main thread.
    void updateMenuBarStateAsync();
    void setActiveModeFromMenu(const std::string& modeID);
    void switchBackendFromMenu(TranscriptionBackend backend);
    void toggleListenerFromMenu();
    void toggleWakeWordFromMenu();
    void pasteLastDictation();
    void stopRecordingFromMenu();
    void showHistoryFromMenu();
    void clearHistoryFromMenu();
    void checkForUpdatesFromMenu();
    void openUpdateFromMenu();
    void exportDiagnosticsFromMenu();
    // The menu's file transcription: open dialog, extraction, transcription on
    // the worker queue, clipboard, save prompt; every step on the HUD.
    void transcribeFileFromMenu();
    void promptSaveFileTranscript(const std::string& text, const std::filesystem::path& sourceURL);
    // ---- The settings window (main thread) ----
    // Creates the window on first use (it follows the configuration owner
    // from then on), then brings it to the front.
    void openSettingsFromMenu();
    // Follows a change of the configuration, whoever made it: the cached client
    // is dropped, and the hotkey listener, wake word, HUD, keep-alive timer and
    // menu follow the new values.
    void configurationChanged(const FlowConfig& before, const FlowConfig& after);
    [[nodiscard]] SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
    // The HUD was dragged to `origin`: stored through the configuration owner.
    void hudMoved(std::array<double, 2> origin);
    // The Parakeet installer's paths, stored through the configuration owner.
    void storeParakeetPaths(const ParakeetPaths& paths);
    [[nodiscard]] bool hasHotkeyListener() const { return hotkeySupervisor_ && hotkeySupervisor_->hasListener(); }
    [[nodiscard]] bool hasKeepAliveTimer() const;

    // ---- The first-start wizard (main thread) ----
    // Start-up step 9: opens the wizard unless it was finished once or a
    // Gemini key is already available (environment variable or keyring).
    void showOnboardingIfNeeded();
    // The menu's "Take the Tour…": the wizard again, whatever was done before.
    void openOnboardingTour();
    [[nodiscard]] OnboardingWindow* onboardingWindow() const { return onboardingWindow_.get(); }
    [[nodiscard]] MenuBarController* menuBar() const { return menuBar_.get(); }
    [[nodiscard]] DictationHistoryWindow* historyWindow() const { return historyWindow_.get(); }
    [[nodiscard]] TalvexUpdater* updater() const { return updater_.get(); }

    // ---- Meeting notes (main thread) ----
    // The one meeting window controller of the process, created on first use
    // (its window is built only when shown).
    MeetingWindowController& meetingWindowController();
    // The tray's "Meeting Notes…": installs the window's handlers, shows the
    // window and hands it the stored notes.
    void openMeetingNotesFromMenu();
    // Marks the note summarizing and asks the model again with the template
    // (the built-in "default" when the id is unknown) on the worker queue.
    void regenerateMeetingSummary(const std::string& id, const std::string& templateID);

    // ---- Meeting recording (main thread) ----
    // The tray's item and the meeting phrase: stops a running meeting, else
    // starts one.
    void toggleMeetingRecording();
    // Opens the microphone (and the output's monitor with
    // meetingCaptureSystemSound), the window's live view and the preview.
    void startMeetingRecording();
    // Ends the recording; the last chunk, any failed chunk again, the summary
    // and the save run on the worker queue after every chunk queued before.
    void stopMeetingRecording();
    // Recording stops and continues in the same meeting; paused time does not count.
    void pauseMeetingRecording();
    void resumeMeetingRecording();
    [[nodiscard]] bool isMeetingRecording() const;
    [[nodiscard]] bool isMeetingPaused() const;
    // The meeting application among the desktop's windows (with
    // autoDetectMeetingApps), else the frontmost application's name.
    [[nodiscard]] std::string detectRunningMeetingApp() const;
    // Worker thread. One chunk's text by the configured backend, unformatted
    // by the post-processing; throws with a readable message.
    std::string transcribeMeetingChunk(const std::filesystem::path& url, const FlowConfig& config);
    // Any thread. A local engine's text formatted by the language model, with
    // the language the engine detected, when a client can be made (else false
    // and the text as it was; a failed formatting also leaves it as it was).
    bool formatLocalTranscript(std::string& text, const FlowConfig& config, const DictationContext& context,
                               const std::optional<std::string>& detectedLanguage = std::nullopt);
    // Any thread. Puts the model's summary of a note's transcript, by the
    // note's template, into the note; throws when the model fails.
    static std::function<void(MeetingNote& note)> meetingSummarizer(std::shared_ptr<GeminiClient> client);
    // How the running meeting reaches its window: the meeting window
    // controller unless another display is set (tests).
    void setMeetingLiveDisplay(MeetingLiveDisplay display) {
        meetingDisplay_ = std::move(display);
        meetingDisplaySet_ = true;
    }

    // ---- Recording (main thread) ----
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
    // Continuous dictation on or off (the menu's switch).
    void toggleContinuousModeFromMenu();
    [[nodiscard]] bool isRecording() const { return isRecording_; }
    [[nodiscard]] const std::string& lastDictatedText() const { return lastDictatedText_; }

    // ---- Wake word (main thread) ----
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
    // Listening, and the wake word was not refused.
    [[nodiscard]] bool isWakeWordListening() const;
    // The settings window's wake-word status line (empty when off).
    [[nodiscard]] std::string wakeWordStatusText() const;

    // ---- Command mode (main thread) ----
    // Starts the command-key listener unless one runs or the key is the
    // hotkey's own key without modifiers; prints whether it listens.
    void startCommandModeListenerIfNeeded();
    // After the command key changed in settings: a command being recorded is
    // cancelled and a listener for the new key started.
    void restartCommandModeListener();
    // The listener's hold start, release, and a key pressed during the hold.
    void startCommandMode();
    void stopCommandMode();
    void cancelCommandMode();
    [[nodiscard]] bool isCommandModeActive() const { return commandModeActive_; }
    [[nodiscard]] bool hasCommandModeListener() const { return commandModeListener_ != nullptr; }

    // ---- AI utilities and history transforms (main thread) ----
    // Refills the tray's utilities submenu from the configuration.
    void rebuildCustomUtilitiesMenu();
    // A utility chosen in the menu: the selection, rewritten by the utility's
    // prompt, replaces itself. Nothing goes to the history.
    void executeCustomUtility(const CustomUtility& utility);
    // Returns at once; the model call runs on the worker queue.
    void runUtility(const CustomUtility& utility, const std::string& text, const FlowConfig& config);
    // The history window's "To English" / "To Hindi": the converted text
    // replaces the entry's text in the history and goes on the clipboard.
    void transformHistoryEntry(const DictationHistoryEntry& entry, HistoryTransformMode mode);

    // ---- Dictation results (main thread) ----
    // ":date", ":time", ":name" and ":clipboard" replaced when enabled.
    std::string performDynamicExpansions(const std::string& text) const;

    // ---- Language model ----
    // Any thread. The cached client; nullptr when there is no key.
    std::shared_ptr<GeminiClient> getOrCreateGeminiClient(const FlowConfig& config);

    // ---- File transcription ----
    // Worker thread. The post-processed transcript of an audio file with the
    // configured backend, and the model label of the final message; throws
    // with a user-facing message. Shows the start message on the HUD.
    struct FileTranscript {
        std::string text;
        std::string label;
    };
    FileTranscript runFileTranscription(const std::filesystem::path& audioURL, const FlowConfig& config);
    // Any thread. What the engines borrow for files and meeting chunks.
    EngineServices engineServices();
    // Any thread but the worker: a file the user names (audio, or video whose
    // sound track is extracted first) transcribed on the worker queue.
    std::string transcribeFileForCommandLine(const std::filesystem::path& file);

    [[nodiscard]] const FlowConfig& config() const { return config_; }
    // Tests set up a configuration without saving it or telling anyone.
    [[nodiscard]] FlowConfig& mutableConfig() { return configOwner_->valueForTests(); }
    [[nodiscard]] ConfigurationOwner& configurationOwner() { return *configOwner_; }
    [[nodiscard]] const ConfigStore& configStore() const { return configOwner_->store(); }
    [[nodiscard]] std::filesystem::path configDirectory() const { return configOwner_->store().configDirectory(); }
    [[nodiscard]] SerialQueue& workerQueue() { return *workerQueue_; }
    [[nodiscard]] bool isListenerEnabled() const { return isListenerEnabled_; }
    [[nodiscard]] const DictationContext& activeContext() const { return activeContext_; }
    [[nodiscard]] DictationHistoryStore& historyStore() { return *historyStore_; }
    [[nodiscard]] PasteInjector& injector() { return *injector_; }
    // Absent when the statistics or meeting files could not be set up.
    [[nodiscard]] DictationStatsStore* statsStore() { return statsStore_.get(); }
    [[nodiscard]] MeetingNoteStore* meetingNoteStore() { return meetingNoteStore_.get(); }

private:
    explicit VantorService(ConfigStore store);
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
    // Worker queue: the model call, insertion and history entry of a command.
    // startedAt: steady seconds at the key's release.
    void processCommandMode(const std::filesystem::path& audioURL, const std::string& selectedText,
                            const DictationContext& context, const FlowConfig& config, double startedAt);
    void backupCommandResult(const std::string& result, const std::string& appName, const std::string& model,
                             const std::string& selectedText, std::int64_t latencyMs);
    DictationPipelineEnvironment pipelineEnvironment();
    HotkeyListenerSupervisor::Callbacks hotkeyCallbacks();

    void processMeetingChunk(const MeetingChunkFile& chunk);
    // The live display that drives the meeting window controller.
    MeetingLiveDisplay meetingWindowDisplay();
    void stopMeetingTimers();
    // Quit with a meeting running or being finished: the note is saved with
    // the transcript so far before the event loop ends (bounded, no model call).
    void saveMeetingForQuit();

    // A Wayland session is told once per situation how the hotkey is read there
    // (evdev, portal, X11 apps only or nothing) and what that costs.
    void announceWaylandLimits();
    // The key source chooser's outcome: remembered for the command key, the
    // status line and the notice.
    void keySourceChosen(const KeySourceChoice& choice);
    void presentUpdateCheckResult(const UpdateCheckResult& result);
    void deliverFileTranscript(const FileTranscript& transcript, const std::filesystem::path& originalURL);

    void openOnboarding(bool isTour);
    // Takes what the wizard edited (the HUD theme) into the running
    // configuration: saved, the HUD restyled, the key listener started when
    // it does not run yet.
    void applyOnboardingConfig(const FlowConfig& edited);

    // Start-up step 8: what Talvex needs from the desktop.
    void requestPermissions();
    // Start-up step 11: the HUD's saved place, efficiency flag and theme.
    void configureHUD();
    // Start-up step 12 and after settings: the keep-alive timer (none in
    // resource-efficient mode).
    void startKeepAliveTimer();
    WakeWordListener& wakeWordListener() const;
    void refreshWakeWordStatus();

    std::unique_ptr<ConfigurationOwner> configOwner_;
    std::uint64_t configObserver_ = 0;
    std::unique_ptr<DictationRecorder> recorder_;
    std::unique_ptr<DictationCapture> dictationCapture_;  // the press's armed microphone
    DictationCapture& dictationCapture();
    std::shared_ptr<CaptureSession> captureSession_;      // the running dictation's microphone
    std::unique_ptr<PasteInjector> injector_;
    std::unique_ptr<SerialQueue> workerQueue_;
    bool isListenerEnabled_ = true;
    DictationContext activeContext_;
    const FlowConfig& config_;  // the owner's current value; changed only through configOwner_
    std::unique_ptr<DictationHistoryStore> historyStore_;
    std::unique_ptr<DictationStatsStore> statsStore_;
    std::unique_ptr<MeetingNoteStore> meetingNoteStore_;
    std::unique_ptr<GeminiClientCache> geminiCache_;
    std::unique_ptr<HotkeyListenerSupervisor> hotkeySupervisor_;
    std::shared_ptr<DictationPipeline> pipeline_;
    std::unique_ptr<TalvexUpdater> updater_;
    std::unique_ptr<MenuBarController> menuBar_;
    std::unique_ptr<DictationHistoryWindow> historyWindow_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<OnboardingWindow> onboardingWindow_;
    std::unique_ptr<MeetingWindowController> meetingWindow_;
    std::optional<std::string> availableReleaseURL_;
    // How the hotkey is read: the chosen key source, and on Wayland its situation.
    std::optional<KeySourceKind> keySourceKind_;
    std::optional<platformText::WaylandKeys> waylandKeys_;
    std::optional<platformText::WaylandKeys> announcedWaylandKeys_;

    // Recording state (main thread).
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

    // Command mode (main thread).
    std::unique_ptr<CommandModeListener> commandModeListener_;
    bool commandModeActive_ = false;
    std::optional<std::string> commandModeSelectedText_;
    std::optional<double> commandModeStartedAt_;  // steady seconds

    // Meeting (main thread).
    std::unique_ptr<MeetingRecorder> meetingRecorder_;
    std::shared_ptr<MeetingSession> meetingSession_;    // the meeting being recorded
    std::weak_ptr<MeetingSession> finishingMeeting_;    // the one whose final job is queued
    double finishingMeetingSeconds_ = 0;                // its duration and end, for a quit meanwhile
    Date finishingMeetingEndedAt_{};
    std::shared_ptr<LiveDictationStreamer> meetingLiveStreamer_;
    QTimer* meetingElapsedTimer_ = nullptr;
    QTimer* meetingLivePreviewTimer_ = nullptr;
    MeetingLiveDisplay meetingDisplay_;
    bool meetingDisplaySet_ = false;

    // Wake word (main thread).
    QTimer* wakeWordWatchdogTimer_ = nullptr;
    std::optional<std::string> wakeWordRefusal_;
    double wakeWordDetectedAt_ = 0;  // steady seconds
    mutable bool wakeWordListenerUsed_ = false;
};

// The word a user changed in the inserted text: (old, new) when before and
// after differ in exactly one word that came from the inserted text.
std::optional<std::pair<std::string, std::string>> detectSingleWordReplacement(const std::string& before,
                                                                               const std::string& after,
                                                                               const std::string& inserted);

// The lines printStartup() prints, for tests.
std::string startupSummary(const FlowConfig& config, const std::filesystem::path& configURL);

}  // namespace talvex
