// The composition root: the parts, the controllers and their links, the
// start-up sequence, quit.
#include "app/VantorService.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingRecovery.h"
#include "app/StartupProbe.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/gemini/GeminiClientCache.h"
#include "backends/speech/SpeechRecognizer.h"
#include "core/AppVersion.h"
#include "core/GlobalPool.h"
#include "core/TalvexLogger.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "input/PermissionGate.h"
#include "platform/KeyPoster.h"
#include "platform/TempDirectory.h"
#include "ui/MenuBarController.h"

#include <QApplication>

#include <iostream>
#include <sstream>

namespace talvex {

namespace {

// The controllers' links hold the service weakly: once it is gone a link does
// nothing (`act`) or answers `fallback` (`ask`).
template <typename F>
auto act(const std::weak_ptr<VantorService>& weak, F f) {
    return [weak, f](auto&&... args) {
        if (auto self = weak.lock()) f(*self, std::forward<decltype(args)>(args)...);
    };
}

template <typename R, typename F>
auto ask(const std::weak_ptr<VantorService>& weak, R fallback, F f) {
    return [weak, fallback, f](auto&&... args) -> R {
        auto self = weak.lock();
        return self ? R(f(*self, std::forward<decltype(args)>(args)...)) : fallback;
    };
}

}  // namespace

VantorService::VantorService(ConfigStore store)
    : parts_(std::make_shared<ServiceParts>(std::move(store))), config_(parts_->config()) {}

std::shared_ptr<VantorService> VantorService::create(ConfigStore store) {
    auto service = std::shared_ptr<VantorService>(new VantorService(std::move(store)));
    const std::weak_ptr<VantorService> weak = service;
    const auto& parts = service->parts_;
    using S = VantorService;
    const std::function<MenuBarController*()> menuBar =
        ask(weak, static_cast<MenuBarController*>(nullptr), [](S& s) { return s.menuBar_.get(); });
    const std::function<void()> updateMenu = act(weak, [](S& s) { s.updateMenuBarState(); });
    const std::function<void()> startWakeWord = act(weak, [](S& s) { s.wakeWord_->startWakeWordIfEnabled(); });
    const std::function<void()> stopWakeWord = act(weak, [](S& s) { s.wakeWord_->stopWakeWordListener(); });
    const std::function<bool()> isRecording = ask(weak, false, [](S& s) { return s.dictation_->isRecording(); });

    DictationController::Links dictation;
    dictation.isCommandModeActive = ask(weak, false, [](S& s) { return s.commands_->isCommandModeActive(); });
    dictation.startCommandModeListenerIfNeeded = act(weak, [](S& s) { s.commands_->startCommandModeListenerIfNeeded(); });
    dictation.rebuildCustomUtilitiesMenu = act(weak, [](S& s) { s.commands_->rebuildCustomUtilitiesMenu(); });
    dictation.isMeetingRecording = ask(weak, false, [](S& s) { return s.meetings_->isMeetingRecording(); });
    dictation.startWakeWordIfEnabled = startWakeWord;
    dictation.stopWakeWordListener = stopWakeWord;
    dictation.wakeWordSession = ask(weak, std::shared_ptr<CaptureSession>(), [](S& s) { return s.wakeWord_->handOverSession(); });
    dictation.wakeWordListeningForCapture = ask(weak, false, [](S& s) { return s.wakeWord_->isListeningForCapture(); });
    dictation.resumeWakeWordAfterFailedRecording = act(weak, [](S& s) { s.wakeWord_->resumeAfterFailedRecording(); });
    dictation.historyChanged = act(weak, [](S& s, const std::vector<DictationHistoryEntry>& entries) {
        s.windows_->historyChanged(entries);
    });
    dictation.requestPermissions = act(weak, [](S& s) { s.requestPermissions(); });
    dictation.menuBar = menuBar;
    dictation.updateMenuBarState = updateMenu;
    dictation.updateMenuBarStateAsync = act(weak, [](S& s) { s.updateMenuBarStateAsync(); });
    service->dictation_ = DictationController::create(parts, std::move(dictation));

    CommandsController::Links commands;
    commands.isRecording = isRecording;
    commands.performDynamicExpansions = [weak](const std::string& text) {
        auto self = weak.lock();
        return self ? self->dictation_->performDynamicExpansions(text) : text;
    };
    commands.keySourceKind = ask(weak, std::optional<KeySourceKind>(), [](S& s) { return s.dictation_->keySourceKind(); });
    commands.stopWakeWordListener = stopWakeWord;
    commands.startWakeWordIfEnabled = startWakeWord;
    commands.historyChanged = act(weak, [](S& s, std::vector<DictationHistoryEntry> entries) {
        s.windows_->historyChanged(std::move(entries));
    });
    commands.menuBar = menuBar;
    service->commands_ = std::make_shared<CommandsController>(parts, std::move(commands));

    MeetingsController::Links meetings;
    meetings.menuBar = menuBar;
    meetings.updateMenuBarState = updateMenu;
    service->meetings_ = std::make_shared<MeetingsController>(parts, std::move(meetings));

    service->files_ = std::make_shared<FileTranscriptionController>(parts);

    WakeWordController::Links wake;
    wake.changeConfig = ask(weak, false, [](S& s, const ConfigurationOwner::Edit& edit) { return s.changeConfig(edit); });
    wake.isListenerEnabled = ask(weak, false, [](S& s) { return s.dictation_->isListenerEnabled(); });
    wake.isRecording = isRecording;
    wake.adoptSession = act(weak, [](S& s, std::shared_ptr<CaptureSession> session, std::uint64_t fromSample) {
        s.dictation_->adoptWakeWordSession(std::move(session), fromSample);
    });
    wake.abandonCapture = act(weak, [](S& s) { s.dictation_->abandonCapture(); });
    wake.startVoiceTriggeredRecording = act(weak, [](S& s) { s.dictation_->startVoiceTriggeredRecording(); });
    wake.toggleMeetingRecording = act(weak, [](S& s) { s.meetings_->toggleMeetingRecording(); });
    wake.hasStatusLine = ask(weak, false, [](S& s) { return s.windows_->settingsWindow() != nullptr; });
    wake.showStatus = act(weak, [](S& s, const std::string& text, bool refused) { s.windows_->setWakeWordStatus(text, refused); });
    wake.updateMenuBarState = updateMenu;
    service->wakeWord_ = std::make_shared<WakeWordController>(*parts->configOwner, std::move(wake));

    UpdatesController::Links updates;
    updates.menuBar = menuBar;
    service->updates_ = std::make_shared<UpdatesController>(parts, std::move(updates));

    WindowsController::Links windows;
    windows.refreshWakeWordStatus = act(weak, [](S& s) { s.wakeWord_->refreshWakeWordStatus(); });
    windows.transformHistoryEntry = act(weak, [](S& s, const DictationHistoryEntry& entry, HistoryTransformMode mode) {
        s.commands_->transformHistoryEntry(entry, mode);
    });
    windows.hasHotkeyListener = ask(weak, false, [](S& s) { return s.dictation_->hasHotkeyListener(); });
    windows.waylandKeys = ask(weak, std::optional<platformText::WaylandKeys>(), [](S& s) { return s.dictation_->waylandKeys(); });
    windows.startHotkeyListenerIfPossible = act(weak, [](S& s) { s.dictation_->hotkeys().startHotkeyListenerIfPossible(); });
    service->windows_ = std::make_shared<WindowsController>(parts, std::move(windows));

    service->configObserver_ = parts->configOwner->observe([weak](const FlowConfig& before, const FlowConfig& after) {
        if (auto self = weak.lock()) self->configurationChanged(before, after);
    });
    return service;
}

VantorService::~VantorService() {
    // The windows and the tray go before the objects their callbacks reach;
    // then the listeners, timers and microphones of command mode, dictation,
    // meetings and the wake word.
    windows_.reset();
    menuBar_.reset();
    commands_.reset();
    dictation_.reset();
    meetings_.reset();
    wakeWord_.reset();
}

int VantorService::run() {
    // 1. No main window and no dock entry: the application lives in the tray and
    //    must not quit when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // 2. Event log.
    TalvexLogger::shared().bootstrap(configDirectory() / "logs");
    TalvexLogger::shared().log("app_started version=" + AppVersion::shortVersion() + " (" +
                               AppVersion::buildNumber() + ")");
    // 3. Leftover recordings of an earlier run.
    purgeTemporaryDirectory();
    //    Meetings an earlier run left unsaved (killed, crashed, display gone).
    if (parts_->meetingNoteStore)
        recoverInterruptedMeetings(*parts_->meetingNoteStore, configDirectory() / "meetings",
                                   MeetingRecorder::chunkSecondsFromEnvironment());
    // 4. The release-feed checker (it checks only once asked to).
    setupUpdater();
    // 5. The tray icon and its menu.
    setupStatusBarMenu();
    // 6. The history window, filled but not shown.
    setupHistoryWindow();
    // 7. Start-up summary.
    printStartup();
    // 8. Accessibility, keyboard, microphone.
    requestPermissions();
    // 9. The first-start wizard, until it was finished once.
    showOnboardingIfNeeded();
    // 10. The dictation hotkey, retried until the keyboard can be watched.
    dictation_->hotkeys().startHotkeyListenerIfPossible();
    // 11. The HUD.
    configureHUD();
    dictation_->announceWaylandLimits();
    // 12. A warm connection to the language model, kept warm.
    if (!config_.resourceEfficientMode) parts_->geminiCache->warmUpPipelineAsync(*parts_->workerQueue, config_);
    startKeepAliveTimer();
    startWakeWordWatchdog();
    updateMenuBarState();
    startWakeWordIfEnabled();
    // On Wayland the remote keyboard that types dictated text asks for consent now, not at the first dictation.
    runOnMainAfter(0.0, [] { platform::keys::prepareTyping(); });
    // The local recogniser loads in the background; start-up never waits for
    // it. Resource-efficient mode leaves it unloaded until the first recording
    // (tens of megabytes less, a slower first dictation).
    if (!config_.resourceEfficientMode) SpeechRecognizer::preload();
    // 13. The chosen engine warms up in the background (the local Parakeet server loads its model).
    engineFor(config_.transcriptionBackend)->prepareAtStart(config_);
    // 14. The event loop.
    StartupProbe::reportWhenLoopRuns();
    return QApplication::exec();
}

std::string startupSummary(const FlowConfig& c, const std::filesystem::path& configURL) {
    std::ostringstream out;
    out << "Talvex started\n"
        << "Config: " << configURL.string() << "\n"
        << "Model: " << c.geminiModel << "\n"
        << "Language hint: " << c.languageHint << "\n"
        << "Language mode: " << rawValue(c.languageMode) << "\n"
        << "Script preference: " << rawValue(c.scriptPreference) << "\n"
        << "Default style mode: " << rawValue(c.defaultStyleMode) << "\n"
        << "Retry attempts: " << c.maxTranscriptionRetries << "\n"
        << "Minimum recording duration: " << c.minRecordingMs << "ms\n"
        << "Max recording duration: " << c.maxRecordingSeconds << "s\n";
    return out.str();
}

void VantorService::printStartup() const {
    std::cout << startupSummary(config_, configStore().configURL()) << std::flush;
}

void VantorService::requestPermissions() {
    PermissionGate::promptForAccessibility();
    PermissionGate::promptForInputMonitoring();
    // Asking the sound server can take a moment; start-up does not wait for it.
    globalAsync([] { PermissionGate::promptForMicrophone(); });
}

void VantorService::configureHUD() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    auto& hud = VisualCueHUD::shared();
    hud.applyTheme(HUDTheme::forIndex(config_.hudThemeIndex));
    hud.configure(config_.hudPosition, config_.resourceEfficientMode, [weak](std::array<double, 2> origin) {
        auto self = weak.lock();
        if (!self) return;
        self->hudMoved(origin);
    });
}

void VantorService::purgeTemporaryDirectory() {
    purgeTalvexTemporaryDirectory();
    purgeInterruptedWrites(configDirectory());
    for (const char* models : {"models", "models/whisper", "parakeet"})
        purgeInterruptedDownloads(configDirectory() / models);
}

void VantorService::hudMoved(std::array<double, 2> origin) {
    changeConfig([&](FlowConfig& c) { c.hudPosition = origin; });
}

void VantorService::persistConfig() {
    try {
        parts_->configOwner->store().save(config_);
    } catch (const std::exception& e) {
        std::cout << "Config save failed: " << e.what() << std::endl;
    }
}

void VantorService::quitFromMenu() {
    // A running recording is handed to the pipeline (not waited for).
    if (dictation_->isRecording()) dictation_->stopRecording();
    // A meeting is saved with what it has so far; it is not summarised.
    meetings_->saveMeetingForQuit();
    dictation_->hotkeys().stopHotkeyListener();
    QApplication::quit();
}

}  // namespace talvex
