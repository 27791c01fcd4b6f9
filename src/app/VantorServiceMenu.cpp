// The service's side of the tray menu: building it, keeping it in step with
// the service, and the commands that belong to the service itself (pause,
// backend and mode, paste again, history, updates, quit).
#include "app/VantorService.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/gemini/GeminiClientCache.h"
#include "config/UsedRanges.h"
#include "core/TalvexLogger.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "input/HotkeyFormat.h"
#include "platform/FileManager.h"
#include "platform/SessionType.h"
#include "platform/Workspace.h"
#include "meetings/MeetingRecorder.h"
#include "ui/ApplicationActivation.h"
#include "ui/DictationHistoryWindow.h"
#include "ui/MenuBarController.h"
#include "ui/QuietWindows.h"
#include "ui/SettingsWindow.h"
#include "ui/WindowKeys.h"
#include "updates/ReleaseFeed.h"
#include "updates/TalvexUpdater.h"
#include "core/AppVersion.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace talvex {

namespace {

constexpr const char* kUpdateItemTitle = "\u2B06\uFE0F  Update Available \u2014 Open Release Page";

// A closure for the menu that runs `member` on the service while it exists.
template <typename F>
std::function<void()> onService(const std::weak_ptr<VantorService>& weak, F member) {
    return [weak, member] {
        if (auto self = weak.lock()) ((*self).*member)();
    };
}

}  // namespace


// ---- Start-up steps 4-6 ---------------------------------------------------------

void VantorService::setupUpdater() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    updater_ = std::make_unique<TalvexUpdater>([weak] {
        TalvexUpdater::Settings settings{};
        if (auto self = weak.lock()) {
            settings.updatesEnabled = self->config_.updatesEnabled;
            settings.latestReleaseAPIURL = self->config_.updatesLatestReleaseAPIURL;
            settings.releasesPageURL = self->config_.updatesReleasesPageURL;
        }
        settings.currentVersion = AppVersion::shortVersion();
        return settings;
    });
    updater_->onUpdateAvailable = [weak](const ReleaseInfo& release) {
        auto self = weak.lock();
        if (!self) return;
        self->availableReleaseURL_ = releasePageToOpen(release, self->config_.updatesReleasesPageURL);
        if (self->menuBar_) self->menuBar_->showUpdateAvailable(kUpdateItemTitle);
    };
}

void VantorService::setupStatusBarMenu() {
    if (menuBar_ && menuBar_->isBuilt()) return;
    std::weak_ptr<VantorService> weak = weak_from_this();
    MenuBarActionProxy proxy;
    proxy.onToggle = onService(weak, &VantorService::toggleListenerFromMenu);
    // Queued: the window comes up after the menu has closed.
    proxy.onShowHistory = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->showHistoryFromMenu();
        });
    };
    // Queued: the window comes up after the menu has closed.
    proxy.onOpenSettings = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->openSettingsFromMenu();
        });
    };
    proxy.onCheckForUpdates = onService(weak, &VantorService::checkForUpdatesFromMenu);
    proxy.onStopRecording = onService(weak, &VantorService::stopRecordingFromMenu);
    proxy.onQuit = onService(weak, &VantorService::quitFromMenu);
    proxy.onExportDiagnostics = onService(weak, &VantorService::exportDiagnosticsFromMenu);
    proxy.onToggleContinuous = onService(weak, &VantorService::toggleContinuousModeFromMenu);
    proxy.onToggleWakeWord = onService(weak, &VantorService::toggleWakeWordFromMenu);
    // Queued: the open dialog runs its own loop, which must not start inside
    // the menu's activation.
    proxy.onTranscribeFile = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->transcribeFileFromMenu();
        });
    };
    proxy.onToggleMeeting = onService(weak, &VantorService::toggleMeetingRecording);
    // Queued: the window comes up after the menu has closed.
    proxy.onOpenMeetingNotes = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->openMeetingNotesFromMenu();
        });
    };
    // Queued: the window comes up after the menu has closed.
    proxy.onTakeTour = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->openOnboardingTour();
        });
    };
    proxy.onPasteLastDictation = onService(weak, &VantorService::pasteLastDictation);
    proxy.onInstallUpdate = onService(weak, &VantorService::openUpdateFromMenu);

    MenuBarController::Choices choices;
    choices.switchBackend = [weak](TranscriptionBackend backend) {
        if (auto self = weak.lock()) self->switchBackendFromMenu(backend);
    };
    choices.selectMode = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->setActiveModeFromMenu(id);
    };
    choices.runUtility = [weak](const CustomUtility& utility) {
        if (auto self = weak.lock()) self->executeCustomUtility(utility);
    };
    choices.openSettings = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->openSettingsFromMenu();
        });
    };
    choices.openSettingsTab = [weak](const std::string& tab) {
        runOnMain([weak, tab] {
            auto self = weak.lock();
            if (!self) return;
            self->openSettingsFromMenu();
            if (self->settingsWindow_) self->settingsWindow_->selectTab(tab);
        });
    };

    // Ctrl+, in any window, and a second launch (org.freedesktop.Application.Activate).
    const auto openSettings = [weak] {
        if (auto self = weak.lock()) self->openSettingsFromMenu();
    };
    setOpenSettingsAction(openSettings);
    std::string why;
    if (!exportApplicationActivation(openSettings, why))
        std::cout << "A second launch cannot bring Talvex forward: " << why << std::endl;

    menuBar_ = std::make_unique<MenuBarController>(std::move(proxy), std::move(choices));
    menuBar_->setupStatusBarMenu();
    rebuildCustomUtilitiesMenu();
    if (!lastDictatedText_.empty()) menuBar_->setPasteLastDictationEnabled(true);
    updateMenuBarState();
}

void VantorService::setupHistoryWindow() {
    if (!historyWindow_) historyWindow_ = std::make_unique<DictationHistoryWindow>();
    std::vector<DictationHistoryEntry> entries;
    try {
        entries = historyStore_->load();
    } catch (const std::exception& e) {
        std::cout << "History load failed: " << e.what() << std::endl;
    }
    historyWindow_->setEntries(std::move(entries));
    std::weak_ptr<VantorService> weak = weak_from_this();
    historyWindow_->onTransformEntry = [weak](const DictationHistoryEntry& entry, HistoryTransformMode mode) {
        if (auto self = weak.lock()) self->transformHistoryEntry(entry, mode);
    };
}

void VantorService::keySourceChosen(const KeySourceChoice& choice) {
    using platformText::WaylandKeys;
    keySourceKind_ = choice.started ? std::optional<KeySourceKind>(choice.kind) : std::nullopt;
    TalvexLogger::shared().log("key_source=" + std::string(choice.started ? keySourceName(choice.kind) : "none"));
    if (!choice.wayland) {
        waylandKeys_.reset();
        return;
    }
    WaylandKeys keys = WaylandKeys::none;
    if (choice.started) {
        switch (choice.kind) {
            case KeySourceKind::evdev: keys = WaylandKeys::evdev; break;
            case KeySourceKind::portal: keys = choice.portalToggles ? WaylandKeys::portalToggle : WaylandKeys::portal; break;
            case KeySourceKind::x11: keys = WaylandKeys::x11Only; break;
        }
    }
    if (waylandKeys_ == keys) return;
    waylandKeys_ = keys;
    std::weak_ptr<VantorService> weak = weak_from_this();
    runOnMain([weak] {
        if (auto self = weak.lock()) self->announceWaylandLimits();
    });
    updateMenuBarStateAsync();
}

void VantorService::announceWaylandLimits() {
    if (!waylandKeys_ || announcedWaylandKeys_ == waylandKeys_) return;
    announcedWaylandKeys_ = waylandKeys_;
    const auto& wording = platformText::waylandKeysWordingFor(*waylandKeys_);
    const std::string notice(wording.notice);
    std::cout << notice << std::endl;
    showHUD(notice, SystemColor::orange, 4.0);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (*waylandKeys_ == platformText::WaylandKeys::x11Only && desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
        std::cout << platformText::kdeLegacyX11Hint << std::endl;
}

// ---- Refresh ----------------------------------------------------------------------

void VantorService::updateMenuBarState() {
    if (!menuBar_) return;
    MenuBarSnapshot state;
    state.isRecording = isRecording_;
    state.recordingAppName = activeContext_.appName;
    state.isListenerEnabled = isListenerEnabled_;
    state.hasHotkeyListener = hotkeySupervisor_ && hotkeySupervisor_->hasListener();
    state.hotkey = config_.hotkey;
    state.isProcessing = dictationsInProgress_ > 0;
    state.isMeetingRecording = isMeetingRecording();
    state.isMeetingPaused = isMeetingPaused();
    if (state.isMeetingRecording && meetingRecorder_)
        state.meetingElapsedSeconds = static_cast<std::int64_t>(meetingRecorder_->activeSeconds());
    state.backend = config_.transcriptionBackend;
    state.continuousDictationEnabled = config_.continuousDictationEnabled;
    state.wakeWordEnabled = config_.wakeWordEnabled;
    state.wakeWordListening = isWakeWordListening();
    state.wakeWord = config_.wakeWord;
    if (waylandKeys_) state.keySourceSuffix = std::string(platformText::waylandKeysWordingFor(*waylandKeys_).statusSuffix);
    menuBar_->refresh(state);
    menuBar_->updateModesMenu(config_.dictationModes, config_.activeModeID);
}

void VantorService::updateMenuBarStateAsync() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    runOnMain([weak] {
        if (auto self = weak.lock()) self->updateMenuBarState();
    });
}

// ---- Commands -----------------------------------------------------------------------

void VantorService::setActiveModeFromMenu(const std::string& modeID) {
    changeConfig([&](FlowConfig& c) { c.activeModeID = modeID; });
    if (menuBar_) menuBar_->updateModesMenu(config_.dictationModes, config_.activeModeID);
    for (const auto& mode : config_.dictationModes)
        if (mode.id == modeID) {
            showHUD(mode.emoji + " " + mode.name + " Mode", SystemColor::purple, 1.0);
            break;
        }
}

void VantorService::switchBackendFromMenu(TranscriptionBackend backend) {
    changeConfig([&](FlowConfig& c) { c.transcriptionBackend = backend; });
    rebuildCustomUtilitiesMenu();
    updateMenuBarState();
    // The engine loads what the first dictation would wait for (whisper.cpp
    // its model); its status messages follow the "Backend:" notice.
    std::weak_ptr<VantorService> weak = weak_from_this();
    workerQueue_->async([weak, engine = engineFor(backend), config = config_] {
        engine->prepareWhenChosen(config, [weak](const std::string& status) {
            runOnMain([weak, status] {
                if (auto self = weak.lock()) self->showHUD(status, SystemColor::teal, 2.0);
            });
        });
    });
    showHUD("Backend: " + backendDisplayName(backend), SystemColor::blue, 1.2);
}

void VantorService::toggleListenerFromMenu() {
    if (isListenerEnabled_) {
        isListenerEnabled_ = false;
        if (isRecording_) stopRecording();  // transcribed as usual
        stopWakeWordListener();
        hotkeySupervisor_->stopHotkeyListener();
        showHUD("Dictation Paused", SystemColor::orange, 0.9);
    } else {
        isListenerEnabled_ = true;
        requestPermissions();
        hotkeySupervisor_->startHotkeyListenerIfPossible();
        startWakeWordIfEnabled();
        showHUD("Dictation Resumed", SystemColor::green, 0.9);
    }
    updateMenuBarState();
}

void VantorService::toggleWakeWordFromMenu() {
    const bool on = !config_.wakeWordEnabled;
    // The listener starts or stops as the configuration changes.
    if (!changeConfig([on](FlowConfig& c) { c.wakeWordEnabled = on; })) return;
    if (config_.wakeWordEnabled) {
        showHUD("Wake Word On \u2014 say '" + config_.wakeWord + "'", SystemColor::green, 1.5);
    } else {
        showHUD("Wake Word Off", SystemColor::grey, 1.0);
    }
    refreshWakeWordStatus();
    updateMenuBarState();
}

void VantorService::pasteLastDictation() {
    if (lastDictatedText_.empty()) {
        showHUD("No recent dictation to paste", SystemColor::grey, 1.2);
        return;
    }
    std::optional<std::int32_t> target;
    if (auto window = platform::workspace::activeWindow()) target = window->pid;
    injector_->inject(lastDictatedText_, usedRange::clipboardRestoreDelayMs.clamp(config_.clipboardRestoreDelayMs),
                      target);
    showHUD("Pasted last dictation \u21A9", SystemColor::green, 0.9);
}

void VantorService::stopRecordingFromMenu() {
    if (isRecording_) stopRecording();
    updateMenuBarState();
}

void VantorService::showHistoryFromMenu() {
    std::vector<DictationHistoryEntry> entries;
    try {
        entries = historyStore_->load();
    } catch (const std::exception& e) {
        std::cout << "History load failed: " << e.what() << std::endl;
    }
    if (!historyWindow_) historyWindow_ = std::make_unique<DictationHistoryWindow>();
    historyWindow_->setEntries(std::move(entries));
    std::weak_ptr<VantorService> weak = weak_from_this();
    historyWindow_->onClearHistory = [weak] {
        if (auto self = weak.lock()) self->clearHistoryFromMenu();
    };
    historyWindow_->ensureWindow();
    historyWindow_->updateTitle();
    historyWindow_->applyFilterAndReload();
    historyWindow_->showAndActivate();
}

void VantorService::clearHistoryFromMenu() {
    std::vector<DictationHistoryEntry> remaining;
    try {
        remaining = historyStore_->clear();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        showHUD("Clear Failed", SystemColor::red, 1.0);
        return;
    }
    if (historyWindow_) historyWindow_->setEntries(std::move(remaining));
    showHUD("History Cleared", SystemColor::blue, 0.9);
}

// ---- Updates ------------------------------------------------------------------------

void VantorService::checkForUpdatesFromMenu() {
    if (!config_.updatesEnabled) {
        showHUD("Updates Disabled", SystemColor::grey, 1.0);
        return;
    }
    if (!updater_) return;
    std::weak_ptr<VantorService> weak = weak_from_this();
    updater_->updaterController().checkForUpdates([weak](const UpdateCheckResult& result) {
        if (auto self = weak.lock()) self->presentUpdateCheckResult(result);
    });
}

void VantorService::presentUpdateCheckResult(const UpdateCheckResult& result) {
    // Not modal: the tray stays usable while the answer is on screen.
    auto* box = new QMessageBox(QMessageBox::Information, "Software Update", QString());
    box->setAttribute(Qt::WA_DeleteOnClose);
    switch (result.kind) {
        case UpdateCheckResult::Kind::updateAvailable: {
            box->setText(QString::fromStdString("Talvex " + result.latest.version + " is available."));
            QPushButton* open = box->addButton("Open Releases Page", QMessageBox::AcceptRole);
            box->addButton("Later", QMessageBox::RejectRole);
            box->setDefaultButton(open);
            const std::string url = releasePageToOpen(result.latest, config_.updatesReleasesPageURL);
            QObject::connect(box, &QMessageBox::buttonClicked, box, [open, url](QAbstractButton* clicked) {
                if (clicked == open && !platform::openURL(url))
                    VisualCueHUD::shared().show("Could not open the release page", SystemColor::red, 1.5);
            });
            break;
        }
        case UpdateCheckResult::Kind::upToDate:
            box->setText(QString::fromStdString("Talvex is up to date (" + result.currentVersion + ")."));
            box->addButton(QMessageBox::Ok);
            break;
        case UpdateCheckResult::Kind::failed:
            box->setIcon(QMessageBox::Warning);
            box->setText(QString::fromStdString("Could not check for updates: " + result.reason));
            box->addButton(QMessageBox::Ok);
            break;
    }
    // The answer comes when the check is done, maybe while the user types elsewhere.
    showWithoutTakingFocus(box);
}

void VantorService::openUpdateFromMenu() {
    if (availableReleaseURL_) {
        if (!platform::openURL(*availableReleaseURL_))
            showHUD("Could not open the release page", SystemColor::red, 1.5);
        return;
    }
    checkForUpdatesFromMenu();
}

}  // namespace talvex
