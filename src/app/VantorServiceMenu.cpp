// The tray menu: built from the controllers' items, and kept in step with
// their state.
#include "app/MenuItems.h"
#include "app/VantorService.h"
#include "core/Threading.h"
#include "ui/MenuBarController.h"
#include "ui/MenuBarModel.h"

namespace talvex {

// ---- Start-up steps 4-6 ---------------------------------------------------------

void VantorService::setupStatusBarMenu() {
    // A second call after the menu exists returns here, so no controller adds its items twice.
    if (menuBar_ && menuBar_->isBuilt()) return;
    // Each controller hands over its own items; the service keeps only quit.
    MenuBarActionProxy proxy;
    MenuBarController::Choices choices;
    dictation_->addMenuItems(proxy, choices);
    commands_->addMenuItems(proxy, choices);
    meetings_->addMenuItems(proxy, choices);
    files_->addMenuItems(proxy, choices);
    updates_->addMenuItems(proxy, choices);
    windows_->addMenuItems(proxy, choices);
    proxy.onToggleWakeWord = menuAction(std::weak_ptr<WakeWordController>(wakeWord_), &WakeWordController::toggleWakeWordFromMenu);
    proxy.onQuit = menuAction(weak_from_this(), &VantorService::quitFromMenu);

    // The proxy and choices move into the controller only after every controller and the service
    // have filled them, so the menu is built with their full set.
    menuBar_ = std::make_unique<MenuBarController>(std::move(proxy), std::move(choices));
    menuBar_->setupStatusBarMenu();
    rebuildCustomUtilitiesMenu();
    // Paste-last-dictation starts enabled only when some text was already dictated.
    if (!lastDictatedText().empty()) menuBar_->setPasteLastDictationEnabled(true);
    // The first refresh makes the new menu match the controllers' current state.
    updateMenuBarState();
}

// ---- Refresh ----------------------------------------------------------------------

void VantorService::updateMenuBarState() {
    if (!menuBar_) return;
    MenuBarSnapshot state;
    dictation_->describeMenu(state);
    state.isMeetingRecording = meetings_->isMeetingRecording();
    state.isMeetingPaused = meetings_->isMeetingPaused();
    // The elapsed time is filled only while a meeting records; otherwise it keeps the snapshot's
    // default.
    if (state.isMeetingRecording) state.meetingElapsedSeconds = meetings_->meetingActiveSeconds();
    state.wakeWordEnabled = config_.wakeWordEnabled;
    state.wakeWordListening = isWakeWordListening();
    state.wakeWord = config_.wakeWord;
    menuBar_->refresh(state);
    menuBar_->updateModesMenu(config_.dictationModes, config_.activeModeID);
}

void VantorService::updateMenuBarStateAsync() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    // Posted to the main thread. The weak pointer makes the queued call do nothing if the service
    // is gone by the time it runs.
    runOnMain([weak] {
        if (auto self = weak.lock()) self->updateMenuBarState();
    });
}

}  // namespace talvex
