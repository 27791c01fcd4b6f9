#include "app/VantorService.h"
#include "backends/speech/LiveDictationStreamer.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingSession.h"
#include "meetings/MeetingRecovery.h"
#include "input/WakeWordListener.h"

#include "core/AppVersion.h"
#include "core/GlobalPool.h"
#include "core/Threading.h"
#include "backends/gemini/GeminiClientCache.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/speech/SpeechRecognizer.h"
#include "input/CommandModeListener.h"
#include "input/HotkeyListenerSupervisor.h"
#include "input/PermissionGate.h"
#include "platform/ChildProcess.h"
#include "platform/KeyPoster.h"
#include "hud/SystemPalette.h"

#include <QTimer>
#include "app/StartupProbe.h"
#include "core/TalvexLogger.h"
#include "platform/TempDirectory.h"
#include "hud/VisualCueHUD.h"
#include "ui/DictationHistoryWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/MenuBarController.h"
#include "ui/MeetingWindowController.h"
#include "ui/OnboardingWindow.h"
#include "updates/TalvexUpdater.h"

#include <QApplication>

#include <iostream>
#include <sstream>

namespace talvex {

VantorService::VantorService(ConfigStore store)
    : configOwner_(std::make_unique<ConfigurationOwner>(store, store.loadOrCreate())),
      recorder_(std::make_unique<DictationRecorder>()),
      injector_(std::make_unique<PasteInjector>()),
      workerQueue_(std::make_unique<SerialQueue>("talvex.worker")),
      config_(configOwner_->current()),
      historyStore_(std::make_unique<DictationHistoryStore>(configDirectory())) {
    // The API key may sit in our environment; shell workflows, browsers and
    // helper programs never see it.
    withholdFromChildren({config_.apiKeyEnvVar});
    try {
        statsStore_ = std::make_unique<DictationStatsStore>(configDirectory());
    } catch (const std::exception& e) {
        std::cerr << "Statistics unavailable: " << e.what() << std::endl;
    }
    try {
        meetingNoteStore_ = std::make_unique<MeetingNoteStore>(configDirectory());
    } catch (const std::exception&) {
        // Meeting notes stay unavailable; nothing else depends on them.
    }
    geminiCache_ = std::make_unique<GeminiClientCache>();
}

std::shared_ptr<VantorService> VantorService::create(ConfigStore store) {
    auto service = std::shared_ptr<VantorService>(new VantorService(std::move(store)));
    // Pieces whose callbacks hold the service weakly need the shared_ptr.
    service->pipeline_ = std::make_shared<DictationPipeline>(service->pipelineEnvironment());
    service->hotkeySupervisor_ = std::make_unique<HotkeyListenerSupervisor>(service->hotkeyCallbacks());
    std::weak_ptr<VantorService> weak = service;
    service->configObserver_ = service->configOwner_->observe([weak](const FlowConfig& before, const FlowConfig& after) {
        if (auto self = weak.lock()) self->configurationChanged(before, after);
    });
    return service;
}

VantorService::~VantorService() {
    // The windows and the tray go before the objects their callbacks reach.
    settingsWindow_.reset();
    onboardingWindow_.reset();
    historyWindow_.reset();
    menuBar_.reset();
    commandModeListener_.reset();
    delete autoStopTimer_;
    delete meteringTimer_;
    delete correctionPollTimer_;
    delete wakeWordWatchdogTimer_;
    stopMeetingTimers();
    meetingRecorder_.reset();
    if (wakeWordListenerUsed_) wakeWordListener().stop();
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
    if (meetingNoteStore_)
        recoverInterruptedMeetings(*meetingNoteStore_, configDirectory() / "meetings",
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
    hotkeySupervisor_->startHotkeyListenerIfPossible();
    // 11. The HUD.
    configureHUD();
    announceWaylandLimits();
    // 12. A warm connection to the language model, kept warm.
    if (!config_.resourceEfficientMode) geminiCache_->warmUpPipelineAsync(*workerQueue_, config_);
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

void VantorService::storeParakeetPaths(const ParakeetPaths& paths) {
    changeConfig([&](FlowConfig& c) {
        c.parakeetBinaryPath = paths.binaryPath;
        c.parakeetModelPath = paths.modelPath;
    });
}

void VantorService::persistConfig() {
    try {
        configOwner_->store().save(config_);
    } catch (const std::exception& e) {
        std::cout << "Config save failed: " << e.what() << std::endl;
    }
}

bool VantorService::changeConfig(const ConfigurationOwner::Edit& edit) {
    const auto outcome = configOwner_->change(edit);
    if (!outcome.saved) std::cout << "Config save failed: " << outcome.error << std::endl;
    return outcome.saved;
}

void VantorService::quitFromMenu() {
    // A running recording is handed to the pipeline (not waited for).
    if (isRecording_) stopRecording();
    // A meeting is saved with what it has so far; it is not summarised.
    saveMeetingForQuit();
    hotkeySupervisor_->stopHotkeyListener();
    QApplication::quit();
}

HotkeyListenerSupervisor::Callbacks VantorService::hotkeyCallbacks() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    HotkeyListenerSupervisor::Callbacks cb;
    cb.isListenerEnabled = [weak] {
        auto self = weak.lock();
        return self && self->isListenerEnabled_;
    };
    cb.hotkey = [weak] {
        auto self = weak.lock();
        return self ? self->config_.hotkey : HotkeyConfig{};
    };
    cb.onPressStateChange = [weak](bool pressed) {
        if (auto self = weak.lock()) self->handlePressState(pressed);
    };
    cb.onCancelRecording = [weak] {
        if (auto self = weak.lock()) self->cancelRecording();
    };
    cb.onMayBecomeHold = [weak] {
        if (auto self = weak.lock()) self->handleMayBecomeHold();
    };
    cb.onHoldAbandoned = [weak] {
        if (auto self = weak.lock()) self->handleHoldAbandoned();
    };
    cb.showHUD = [](std::string message, std::string color, std::optional<double> autoHide) {
        VisualCueHUD::shared().show(std::move(message), SystemPalette::named(color).value_or(SystemPalette::color(SystemColor::grey)),
                                    autoHide);
    };
    cb.startCommandModeListenerIfNeeded = [weak] {
        if (auto self = weak.lock()) self->startCommandModeListenerIfNeeded();
    };
    cb.updateMenuBarStateAsync = [weak] {
        if (auto self = weak.lock()) self->updateMenuBarStateAsync();
    };
    cb.keyboardBackend = [weak] {
        auto self = weak.lock();
        return self ? self->config_.keyboardBackend : std::string("auto");
    };
    cb.onKeySourceChosen = [weak](const KeySourceChoice& choice) {
        if (auto self = weak.lock()) self->keySourceChosen(choice);
    };
    cb.applyHUDTheme = [weak] {
        if (auto self = weak.lock()) VisualCueHUD::shared().applyTheme(HUDTheme::forIndex(self->config_.hudThemeIndex));
    };
    return cb;
}

}  // namespace talvex
