// The service's side of a configuration change: every controller follows it.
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

void VantorService::startKeepAliveTimer() {
    std::weak_ptr<VantorService> weak = weak_from_this();
    // No warm-up while paused or while a recording runs.
    parts_->geminiCache->startKeepAliveTimer(*parts_->workerQueue, config_.resourceEfficientMode, [weak]() -> std::optional<FlowConfig> {
        auto self = weak.lock();
        if (!self || !self->isListenerEnabled() || self->isRecording()) return std::nullopt;
        return self->config_;
    });
}

bool VantorService::hasKeepAliveTimer() const { return parts_->geminiCache->hasKeepAliveTimer(); }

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
    if (!onlyLocalFieldsChanged(changed)) parts_->geminiCache->drop();
    // A new dictation key works at once; so does a new command key.
    if (after.hotkey != before.hotkey || after.keyboardBackend != before.keyboardBackend) {
        dictation_->hotkeys().stopHotkeyListener();
        dictation_->hotkeys().startHotkeyListenerIfPossible();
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
            parts_->geminiCache->stopKeepAliveTimer();
        } else {
            parts_->geminiCache->warmUpPipelineAsync(*parts_->workerQueue, after);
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
