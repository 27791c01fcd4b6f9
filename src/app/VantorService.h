#pragma once
// The composition root of the running program: creates the shared objects
// (ServiceParts) and the feature controllers, wires them to each other and to
// the tray, and runs the start-up sequence and the event loop. Each feature's
// state lives in its controller; the service keeps the public operations other
// code and the tests call, forwarding each to the controller that does the work.
// Created once by the entry point (as a shared_ptr, so that closures can hold
// it weakly) and alive until the process ends. Every public method is called
// on the main thread unless it says otherwise.
#include "app/CommandsController.h"
#include "app/DictationController.h"
#include "app/FileTranscriptionController.h"
#include "app/MeetingsController.h"
#include "app/ServiceParts.h"
#include "app/UpdatesController.h"
#include "app/WindowsController.h"
#include "input/WakeWordController.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class MenuBarController;

class VantorService : public std::enable_shared_from_this<VantorService> {
public:
    // Builds the parts and the controllers; throws when the configuration cannot be loaded.
    static std::shared_ptr<VantorService> create(ConfigStore store = ConfigStore());
    ~VantorService();

    // The start-up sequence, ending in the application event loop. Returns the
    // loop's exit code once the user quits.
    int run();

    void printStartup() const;
    void purgeTemporaryDirectory();
    // Changes the configuration through its owner; a failed save is printed and
    // nothing changes. Returns whether the change was saved.
    bool changeConfig(const ConfigurationOwner::Edit& edit) { return parts_->changeConfig(edit); }
    // Saves the configuration as it is now, for tests that set it up through
    // mutableConfig(); a failure is printed.
    void persistConfig();
    // The menu's quit command (also SIGINT and SIGTERM): a running recording
    // is stopped, the listener stopped and the event loop ends. Queued work is
    // not waited for (the entry point exits at once).
    void quitFromMenu();
    // Follows a change of the configuration, whoever made it: the cached client
    // is dropped, and the hotkey listener, wake word, HUD, keep-alive timer and
    // menu follow the new values.
    void configurationChanged(const FlowConfig& before, const FlowConfig& after);
    // The HUD was dragged to `origin`: stored through the configuration owner.
    void hudMoved(std::array<double, 2> origin);
    [[nodiscard]] bool hasKeepAliveTimer() const;

    // ---- The tray menu: built here from the controllers' items ----
    // Start-up steps 4-6: the update checker, the tray menu, the history window.
    void setupUpdater() { updates_->setupUpdater(); }
    void setupStatusBarMenu();
    void setupHistoryWindow() { windows_->setupHistoryWindow(); }
    void updateMenuBarState();
    // Any thread: queues updateMenuBarState() on the main thread.
    void updateMenuBarStateAsync();
    [[nodiscard]] MenuBarController* menuBar() const { return menuBar_.get(); }

    // ---- Dictation (DictationController) ----
    void handlePressState(bool pressed) { dictation_->handlePressState(pressed); }
    void startRecording() { dictation_->startRecording(); }
    void stopRecording() { dictation_->stopRecording(); }
    void cancelRecording() { dictation_->cancelRecording(); }
    void handleMayBecomeHold() { dictation_->handleMayBecomeHold(); }
    void handleHoldAbandoned() { dictation_->handleHoldAbandoned(); }
    void startVoiceTriggeredRecording() { dictation_->startVoiceTriggeredRecording(); }
    void toggleContinuousModeFromMenu() { dictation_->toggleContinuousModeFromMenu(); }
    void setActiveModeFromMenu(const std::string& modeID) { dictation_->setActiveModeFromMenu(modeID); }
    void switchBackendFromMenu(TranscriptionBackend backend) { dictation_->switchBackendFromMenu(backend); }
    void toggleListenerFromMenu() { dictation_->toggleListenerFromMenu(); }
    void pasteLastDictation() { dictation_->pasteLastDictation(); }
    void stopRecordingFromMenu() { dictation_->stopRecordingFromMenu(); }
    std::string performDynamicExpansions(const std::string& text) const {
        return dictation_->performDynamicExpansions(text);
    }
    void storeParakeetPaths(const ParakeetPaths& paths) { dictation_->storeParakeetPaths(paths); }
    [[nodiscard]] bool isRecording() const { return dictation_->isRecording(); }
    [[nodiscard]] const std::string& lastDictatedText() const { return dictation_->lastDictatedText(); }
    [[nodiscard]] bool isListenerEnabled() const { return dictation_->isListenerEnabled(); }
    [[nodiscard]] const DictationContext& activeContext() const { return dictation_->activeContext(); }
    [[nodiscard]] bool hasHotkeyListener() const { return dictation_->hasHotkeyListener(); }

    // ---- Command mode, utilities, history transforms (CommandsController) ----
    void startCommandModeListenerIfNeeded() { commands_->startCommandModeListenerIfNeeded(); }
    void restartCommandModeListener() { commands_->restartCommandModeListener(); }
    void startCommandMode() { commands_->startCommandMode(); }
    void stopCommandMode() { commands_->stopCommandMode(); }
    void cancelCommandMode() { commands_->cancelCommandMode(); }
    [[nodiscard]] bool isCommandModeActive() const { return commands_->isCommandModeActive(); }
    [[nodiscard]] bool hasCommandModeListener() const { return commands_->hasCommandModeListener(); }
    void rebuildCustomUtilitiesMenu() { commands_->rebuildCustomUtilitiesMenu(); }
    void executeCustomUtility(const CustomUtility& utility) { commands_->executeCustomUtility(utility); }
    void runUtility(const CustomUtility& utility, const std::string& text, const FlowConfig& config) {
        commands_->runUtility(utility, text, config);
    }
    void transformHistoryEntry(const DictationHistoryEntry& entry, HistoryTransformMode mode) {
        commands_->transformHistoryEntry(entry, mode);
    }

    // ---- Meetings (MeetingsController) ----
    MeetingWindowController& meetingWindowController() { return meetings_->meetingWindowController(); }
    void openMeetingNotesFromMenu() { meetings_->openMeetingNotesFromMenu(); }
    void regenerateMeetingSummary(const std::string& id, const std::string& templateID) {
        meetings_->regenerateMeetingSummary(id, templateID);
    }
    void toggleMeetingRecording() { meetings_->toggleMeetingRecording(); }
    void startMeetingRecording() { meetings_->startMeetingRecording(); }
    void stopMeetingRecording() { meetings_->stopMeetingRecording(); }
    void pauseMeetingRecording() { meetings_->pauseMeetingRecording(); }
    void resumeMeetingRecording() { meetings_->resumeMeetingRecording(); }
    [[nodiscard]] bool isMeetingRecording() const { return meetings_->isMeetingRecording(); }
    [[nodiscard]] bool isMeetingPaused() const { return meetings_->isMeetingPaused(); }
    [[nodiscard]] std::string detectRunningMeetingApp() const { return meetings_->detectRunningMeetingApp(); }
    // Worker thread.
    std::string transcribeMeetingChunk(const std::filesystem::path& url, const FlowConfig& config) {
        return meetings_->transcribeMeetingChunk(url, config);
    }
    static std::function<void(MeetingNote& note)> meetingSummarizer(std::shared_ptr<GeminiClient> client) {
        return MeetingsController::meetingSummarizer(std::move(client));
    }
    void setMeetingLiveDisplay(MeetingLiveDisplay display) { meetings_->setMeetingLiveDisplay(std::move(display)); }

    // ---- Wake word (WakeWordController) ----
    void startWakeWordIfEnabled() { wakeWord_->startWakeWordIfEnabled(); }
    void stopWakeWordListener() { wakeWord_->stopWakeWordListener(); }
    void startWakeWordWatchdog() { wakeWord_->startWakeWordWatchdog(); }
    void handleWakeWordDetected() { wakeWord_->handleWakeWordDetected(); }
    void toggleMeetingByVoice() { wakeWord_->toggleMeetingByVoice(); }
    void toggleWakeWordFromMenu() { wakeWord_->toggleWakeWordFromMenu(); }
    [[nodiscard]] bool isWakeWordListening() const { return wakeWord_->isWakeWordListening(); }
    [[nodiscard]] std::string wakeWordStatusText() const { return wakeWord_->wakeWordStatusText(); }

    // ---- File transcription (FileTranscriptionController) ----
    void transcribeFileFromMenu() { files_->transcribeFileFromMenu(); }
    void promptSaveFileTranscript(const std::string& text, const std::filesystem::path& sourceURL) {
        files_->promptSaveFileTranscript(text, sourceURL);
    }
    using FileTranscript = FileTranscriptionController::FileTranscript;
    // Worker thread.
    FileTranscript runFileTranscription(const std::filesystem::path& audioURL, const FlowConfig& config) {
        return files_->runFileTranscription(audioURL, config);
    }
    // Any thread but the worker.
    std::string transcribeFileForCommandLine(const std::filesystem::path& file) {
        return files_->transcribeFileForCommandLine(file);
    }

    // ---- Updates and diagnostics (UpdatesController) ----
    void checkForUpdatesFromMenu() { updates_->checkForUpdatesFromMenu(); }
    void openUpdateFromMenu() { updates_->openUpdateFromMenu(); }
    void exportDiagnosticsFromMenu() { updates_->exportDiagnosticsFromMenu(); }
    [[nodiscard]] TalvexUpdater* updater() const { return updates_->updater(); }

    // ---- Windows (WindowsController) ----
    void openSettingsFromMenu() { windows_->openSettingsFromMenu(); }
    void showOnboardingIfNeeded() { windows_->showOnboardingIfNeeded(); }
    void openOnboardingTour() { windows_->openOnboardingTour(); }
    void showHistoryFromMenu() { windows_->showHistoryFromMenu(); }
    void clearHistoryFromMenu() { windows_->clearHistoryFromMenu(); }
    [[nodiscard]] SettingsWindow* settingsWindow() const { return windows_->settingsWindow(); }
    [[nodiscard]] OnboardingWindow* onboardingWindow() const { return windows_->onboardingWindow(); }
    [[nodiscard]] DictationHistoryWindow* historyWindow() const { return windows_->historyWindow(); }

    // ---- The shared parts (ServiceParts) ----
    // Any thread. The cached client; nullptr when there is no key.
    std::shared_ptr<GeminiClient> getOrCreateGeminiClient(const FlowConfig& config) {
        return parts_->getOrCreateGeminiClient(config);
    }
    // Any thread.
    EngineServices engineServices() { return parts_->engineServices(); }
    bool formatLocalTranscript(std::string& text, const FlowConfig& config, const DictationContext& context,
                               const std::optional<std::string>& detectedLanguage = std::nullopt) {
        return parts_->formatLocalTranscript(text, config, context, detectedLanguage);
    }
    [[nodiscard]] const FlowConfig& config() const { return parts_->config(); }
    // Tests set up a configuration without saving it or telling anyone.
    [[nodiscard]] FlowConfig& mutableConfig() { return parts_->configOwner->valueForTests(); }
    [[nodiscard]] ConfigurationOwner& configurationOwner() { return *parts_->configOwner; }
    [[nodiscard]] const ConfigStore& configStore() const { return parts_->configOwner->store(); }
    [[nodiscard]] std::filesystem::path configDirectory() const { return parts_->configDirectory(); }
    [[nodiscard]] SerialQueue& workerQueue() { return *parts_->workerQueue; }
    [[nodiscard]] DictationHistoryStore& historyStore() { return *parts_->historyStore; }
    [[nodiscard]] PasteInjector& injector() { return *parts_->injector; }
    // Absent when the statistics or meeting files could not be set up.
    [[nodiscard]] DictationStatsStore* statsStore() { return parts_->statsStore.get(); }
    [[nodiscard]] MeetingNoteStore* meetingNoteStore() { return parts_->meetingNoteStore.get(); }

private:
    explicit VantorService(ConfigStore store);
    // Start-up step 8: what Talvex needs from the desktop.
    void requestPermissions();
    // Start-up step 11: the HUD's saved place, efficiency flag and theme.
    void configureHUD();
    // Start-up step 12 and after settings: the keep-alive timer (none in
    // resource-efficient mode).
    void startKeepAliveTimer();

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value; changed only through the owner
    std::uint64_t configObserver_ = 0;
    std::unique_ptr<MenuBarController> menuBar_;  // the tray; each controller keeps its own items in step
    // The feature controllers (the destructor lets them go in a fixed order).
    std::shared_ptr<DictationController> dictation_;
    std::shared_ptr<CommandsController> commands_;
    std::shared_ptr<MeetingsController> meetings_;
    std::shared_ptr<FileTranscriptionController> files_;
    std::shared_ptr<WakeWordController> wakeWord_;
    std::shared_ptr<UpdatesController> updates_;
    std::shared_ptr<WindowsController> windows_;
};

// The lines printStartup() prints, for tests.
std::string startupSummary(const FlowConfig& config, const std::filesystem::path& configURL);

}  // namespace talvex
