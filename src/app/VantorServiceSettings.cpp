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

namespace talvex {

void VantorService::openSettingsFromMenu() {
    if (!settingsWindow_) {
        std::weak_ptr<VantorService> weak = weak_from_this();
        settingsWindow_ = std::make_unique<SettingsWindow>(configStore_, config_, [weak](const FlowConfig& saved) {
            if (auto self = weak.lock()) self->applyConfigFromSettings(saved);
        });
    } else {
        settingsWindow_->setConfig(config_);
    }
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

void VantorService::applyConfigFromSettings(const FlowConfig& newConfig) {
    // 1. What decides the restarts below.
    const HotkeyConfig oldHotkey = config_.hotkey;
    const auto oldCommandKey = config_.commandModeKeyCode;
    const bool oldResourceEfficient = config_.resourceEfficientMode;
    // 2. The next use of the language model builds a client from the new settings.
    geminiCache_->drop();
    // 3.
    config_ = newConfig;
    persistConfig();
    // 4. A new dictation key works at once.
    if (config_.hotkey != oldHotkey) {
        hotkeySupervisor_->stopHotkeyListener();
        hotkeySupervisor_->startHotkeyListenerIfPossible();
    }
    // 5. A new command key works at once too.
    if (config_.commandModeKeyCode != oldCommandKey) restartCommandModeListener();
    // 6.
    VisualCueHUD& hud = VisualCueHUD::shared();
    hud.applyTheme(HUDTheme::forIndex(config_.hudThemeIndex));
    // 7.
    if (config_.wakeWordEnabled) {
        startWakeWordIfEnabled();
    } else {
        stopWakeWordListener();
    }
    // 8.
    hud.setHudPosition(config_.hudPosition);
    hud.setResourceEfficientMode(config_.resourceEfficientMode);
    // 9.
    if (config_.resourceEfficientMode != oldResourceEfficient) {
        if (config_.resourceEfficientMode) {
            geminiCache_->stopKeepAliveTimer();
        } else {
            geminiCache_->warmUpPipelineAsync(*workerQueue_, config_);
            startKeepAliveTimer();
        }
    }
    // 10.
    if (menuBar_) menuBar_->rebuildCustomUtilitiesMenu(config_.customUtilities);
    updateMenuBarState();
    TalvexLogger::shared().log("settings_applied");
}

}  // namespace talvex
