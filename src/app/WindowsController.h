#pragma once
// The windows: the settings window (created on first use; it follows the
// configuration owner from then on), the first-start wizard and its tour, and
// the dictation history window. Owns the tray's "Settings…", "Take the
// Tour…" and "History…" items. The windows show the configuration owner's
// current values and write through it.
//
// Threads: every public method, and every callback it installs, runs on the
// main thread. Created as a shared_ptr (window callbacks hold it weakly and
// do nothing once it is gone).
#include "app/ServiceParts.h"
#include "core/PlatformText.h"
#include "text/HistoryTextTransformer.h"
#include "ui/MenuBarController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

class DictationHistoryWindow;
class OnboardingWindow;
class SettingsWindow;

class WindowsController : public std::enable_shared_from_this<WindowsController> {
public:
    struct Links {
        // The settings window's wake-word line is filled when it opens.
        std::function<void()> refreshWakeWordStatus;
        // The history window's "To English" / "To Hindi".
        std::function<void(const DictationHistoryEntry&, HistoryTransformMode)> transformHistoryEntry;
        // The wizard's keyboard step: the hotkey listener runs, how the keys
        // are read on Wayland, and a new start of the listener.
        std::function<bool()> hasHotkeyListener;
        std::function<std::optional<platformText::WaylandKeys>()> waylandKeys;
        std::function<void()> startHotkeyListenerIfPossible;
    };

    WindowsController(std::shared_ptr<ServiceParts> parts, Links links);
    ~WindowsController();

    // Hands the controller's tray items to the menu being built.
    void addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices);

    // ---- The settings window ----
    // Creates the window on first use, then brings it to the front.
    void openSettingsFromMenu();
    // The wake-word line, when the window exists.
    void setWakeWordStatus(const std::string& text, bool problem);
    [[nodiscard]] SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }

    // ---- The first-start wizard ----
    // Start-up step 9: opens the wizard unless it was finished once or a
    // Gemini key is already available (environment variable or keyring).
    void showOnboardingIfNeeded();
    // The menu's "Take the Tour…": the wizard again, whatever was done before.
    void openOnboardingTour();
    [[nodiscard]] OnboardingWindow* onboardingWindow() const { return onboardingWindow_.get(); }

    // ---- The history window ----
    // Start-up step 6: the history window, filled but not shown.
    void setupHistoryWindow();
    void showHistoryFromMenu();
    void clearHistoryFromMenu();
    // The history changed (newest first): the window, when it exists, follows.
    void historyChanged(std::vector<DictationHistoryEntry> newestFirst);
    [[nodiscard]] DictationHistoryWindow* historyWindow() const { return historyWindow_.get(); }

private:
    void openOnboarding(bool isTour);
    // Takes what the wizard edited (the HUD theme) into the running
    // configuration: saved, the HUD restyled, the key listener started when
    // it does not run yet.
    void applyOnboardingConfig(const FlowConfig& edited);
    void showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const;

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value
    Links links_;
    std::unique_ptr<DictationHistoryWindow> historyWindow_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<OnboardingWindow> onboardingWindow_;
};

}  // namespace talvex
