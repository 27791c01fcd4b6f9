// The service's side of the settings window: opening it from the menu and
// taking over what it saved.
#include "app/VantorService.h"
#include "backends/gemini/GeminiClientCache.h"
#include "core/TalvexLogger.h"
#include "hud/VisualCueHUD.h"
#include "ui/MenuBarController.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace talvex {

void VantorService::openSettingsFromMenu() {
    if (!settingsWindow_) settingsWindow_ = std::make_unique<SettingsWindow>(*configOwner_);
    refreshWakeWordStatus();
    settingsWindow_->showAndActivate();
}

void VantorService::startKeepAliveTimer() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    // No warm-up while paused or while a recording runs.
    geminiCache_->startKeepAliveTimer(*workerQueue_, config_.resourceEfficientMode, [weak]() -> std::optional<FlowConfig> {
        auto self = weak.lock();
        if (!self || !self->isListenerEnabled_ || self->isRecording_) return std::nullopt;
        return self->config_;
    });
}

bool VantorService::hasKeepAliveTimer() const { return geminiCache_->hasKeepAliveTimer(); }

namespace {

// Fields whose change leaves the cached language-model client as it is.
bool onlyLocalFieldsChanged(const std::vector<std::string>& changed) {
    static const std::vector<std::string> local = {"hudPosition", "hudThemeIndex", "activeModeID",
                                                   "continuousDictationEnabled", "wakeWordEnabled", "wakeWord"};
    return std::all_of(changed.begin(), changed.end(),
                       [](const std::string& f) { return std::find(local.begin(), local.end(), f) != local.end(); });
}

}  // namespace

void VantorService::configurationChanged(const FlowConfig& before, const FlowConfig& after) {
    const std::vector<std::string> changed = changedFieldNames(before, after);
    // The next use of the language model builds a client from the new settings.
    if (!onlyLocalFieldsChanged(changed)) geminiCache_->drop();
    // A new dictation key works at once; so does a new command key.
    if (after.hotkey != before.hotkey || after.keyboardBackend != before.keyboardBackend) {
        hotkeySupervisor_->stopHotkeyListener();
        hotkeySupervisor_->startHotkeyListenerIfPossible();
    }
    if (after.commandModeKeyCode != before.commandModeKeyCode) restartCommandModeListener();
    VisualCueHUD& hud = VisualCueHUD::shared();
    if (after.hudThemeIndex != before.hudThemeIndex) hud.applyTheme(HUDTheme::forIndex(after.hudThemeIndex));
    if (after.wakeWordEnabled != before.wakeWordEnabled || after.wakeWord != before.wakeWord) {
        if (after.wakeWordEnabled) {
            startWakeWordIfEnabled();
        } else {
            stopWakeWordListener();
        }
    }
    if (after.hudPosition != before.hudPosition) hud.setHudPosition(after.hudPosition);
    if (after.resourceEfficientMode != before.resourceEfficientMode) {
        hud.setResourceEfficientMode(after.resourceEfficientMode);
        if (after.resourceEfficientMode) {
            geminiCache_->stopKeepAliveTimer();
        } else {
            geminiCache_->warmUpPipelineAsync(*workerQueue_, after);
            startKeepAliveTimer();
        }
    }
    if (menuBar_ && !(after.customUtilities == before.customUtilities))
        menuBar_->rebuildCustomUtilitiesMenu(after.customUtilities);
    updateMenuBarState();
    std::string fields;
    for (const auto& f : changed) fields += (fields.empty() ? "" : ",") + f;
    TalvexLogger::shared().log("config_changed: " + fields);
}

}  // namespace talvex
