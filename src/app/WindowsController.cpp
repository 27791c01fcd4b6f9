// The settings, wizard and history windows (see WindowsController.h).
#include "app/WindowsController.h"
#include "app/MenuItems.h"
#include "backends/engines/EngineRegistry.h"
#include "ui/ApplicationActivation.h"
#include "ui/WindowKeys.h"
#include "ui/DictationHistoryWindow.h"
#include "ui/SettingsWindow.h"
#include "config/KeychainStore.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "input/PermissionGate.h"
#include "platform/Accessibility.h"
#include "platform/ChildProcess.h"
#include "platform/FileManager.h"
#include "platform/KeySource.h"
#include "platform/SessionType.h"
#include "platform/Workspace.h"
#include "ui/OnboardingWindow.h"

#include <QLocale>
#include <QSettings>

#include <iostream>

#include <pwd.h>
#include <unistd.h>

namespace talvex {

namespace {

// The name the wizard suggests: the password database's full name (GECOS),
// else the login name.
std::string suggestedUserName() {
    // If getpwuid finds no entry, the result is an empty name.
    if (const passwd* pw = ::getpwuid(::getuid())) {
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // GECOS holds comma-separated fields, and only the first is kept. With no comma, find
        // gives npos and the whole text stays; for example "Full Name,Room,," becomes "Full Name".
        gecos = gecos.substr(0, gecos.find(','));
        // An empty full name falls back to the login name.
        if (!gecos.empty()) return gecos;
        if (pw->pw_name) return pw->pw_name;
    }
    return {};
}

std::string keyboardProblem() {
    using platform::desktopChecks::KeyboardAccess;
    if (platform::isWaylandSession()) {
        // Not listening on Wayland: the devices' permission is the usual reason.
        std::string problem;
        // When the input devices cannot be read, the reason written into problem is returned.
        if (!canReadEvdevKeyboards(&problem)) return problem;
        // The devices are readable, so the generic wording for having no Wayland keys is shown.
        return std::string(platformText::waylandKeysWordingFor(platformText::WaylandKeys::none).keyboardCard);
    }
    // On X11 the card names a missing display or a missing XInput2. If both are present, the
    // listener has simply not started yet.
    switch (platform::desktopChecks::keyboardAccess()) {
        case KeyboardAccess::noDisplay: return "No X11 display \u2014 the global hotkey needs an X11 session.";
        case KeyboardAccess::noXInput2: return "The X server lacks XInput2 \u2014 the hotkey cannot be watched.";
        case KeyboardAccess::available: break;
    }
    return "The key listener is not running yet \u2014 it retries by itself.";
}

void openSoundSettings() {
    // The shell runs the first of three settings tools it finds. If none is installed, it exits
    // without opening anything.
    spawnDetached(
        {"/bin/sh", "-c",
         "if command -v gnome-control-center >/dev/null 2>&1; then exec gnome-control-center sound; "
         "elif command -v systemsettings >/dev/null 2>&1; then exec systemsettings kcm_pulseaudio; "
         "elif command -v pavucontrol >/dev/null 2>&1; then exec pavucontrol --tab=4; fi"});
}

}  // namespace

// config_ is initialised from parts_, so parts_ must be declared before config_; members
// initialise in declaration order.
WindowsController::WindowsController(std::shared_ptr<ServiceParts> parts, Links links)
    : parts_(std::move(parts)), config_(parts_->config()), links_(std::move(links)) {}

// The three windows are destroyed in this order, before the remaining members go.
WindowsController::~WindowsController() {
    settingsWindow_.reset();
    onboardingWindow_.reset();
    historyWindow_.reset();
}

void WindowsController::showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const {
    VisualCueHUD::shared().show(message, color, autoHide);
}

// ---- The settings window ----------------------------------------------------------

void WindowsController::openSettingsFromMenu() {
    // The window is created on first use and reused after that.
    if (!settingsWindow_) settingsWindow_ = std::make_unique<SettingsWindow>(*parts_->configOwner);
    // The status is refreshed before showing, so the window opens with current wake-word text.
    links_.refreshWakeWordStatus();
    settingsWindow_->showAndActivate();
}

void WindowsController::setWakeWordStatus(const std::string& text, bool problem) {
    // Ignored until the settings window has been created.
    if (settingsWindow_) settingsWindow_->setWakeWordStatus(text, problem);
}

// ---- The first-start wizard ---------------------------------------------------------

void WindowsController::showOnboardingIfNeeded() {
    auto settings = onboardingSettings::open();
    // A missing completed flag reads as false, so the wizard is considered.
    if (settings->value(onboardingSettings::kCompletedKey, false).toBool()) return;
    // A key the user already has (environment variable or keyring) means the
    // setup was done some other way.
    if (const auto key = lookupGeminiAPIKey(config_); key && !key->empty()) {
        // The flag is written and synced at once, so the next start skips the wizard as well.
        settings->setValue(onboardingSettings::kCompletedKey, true);
        settings->sync();
        return;
    }
    openOnboarding(false);
}

void WindowsController::openOnboardingTour() { openOnboarding(true); }

void WindowsController::openOnboarding(bool isTour) {
    // A wizard already open comes to the front and starts over.
    if (onboardingWindow_ && onboardingWindow_->isVisible() && onboardingWindow_->isTour() == isTour) {
        onboardingWindow_->present();
        return;
    }
    // Every callback holds a weak pointer, so it does nothing once the controller is gone.
    std::weak_ptr<WindowsController> weak = weak_from_this();
    OnboardingDesktop desktop;
    desktop.accessibilityEnabled = [] { return platform::accessibility::busEnabled(); };
    desktop.enableAccessibility = [] { PermissionGate::promptForAccessibility(); };
    desktop.microphoneAvailable = [] {
        const auto status = platform::desktopChecks::microphoneStatus();
        // The microphone needs a reachable sound server and at least one input source.
        return status.serverReachable && status.inputSourceCount > 0;
    };
    desktop.openSoundSettings = openSoundSettings;
    desktop.keyboardListenerRunning = [weak] {
        auto self = weak.lock();
        // Reports false once the controller is gone.
        return self && self->links_.hasHotkeyListener();
    };
    desktop.keyboardProblem = keyboardProblem;
    desktop.keyboardDetail = [weak] {
        auto self = weak.lock();
        // With no controller or no Wayland keys, the detail is an empty string.
        const auto keys = self ? self->links_.waylandKeys() : std::nullopt;
        if (!keys) return std::string();
        return std::string(platformText::waylandKeysWordingFor(*keys).keyboardCard);
    };
    desktop.openURL = [](const std::string& url) { platform::openURL(url); };
    desktop.locale = QLocale::system().name().toStdString();
    // The portal hotkey is offered only on Wayland when keyboard devices cannot be read.
    desktop.offerPortalHotkey = [] { return platform::isWaylandSession() && !canReadEvdevKeyboards(nullptr); };
    desktop.bindPortalHotkey = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Ctrl+Alt+Space: free on GNOME and KDE (Alt+Space and Super+Space are theirs).
        self->parts_->changeConfig([](FlowConfig& c) {
            c.hotkey = HotkeyConfig{49, {HotkeyModifier::control, HotkeyModifier::option}};
            c.keyboardBackend = "portal";
        });
    };
    desktop.engineChosen = [weak](TranscriptionBackend backend) {
        auto self = weak.lock();
        if (!self) return;
        // Loads what the first dictation would wait for (whisper.cpp: its model).
        self->parts_->workerQueue->async([engine = engineFor(backend), config = self->config_] {
            engine->prepareWhenChosen(config, {});
        });
    };

    auto onFinished = [weak, isTour](const FlowConfig& edited) {
        auto self = weak.lock();
        if (!self) return;
        // The result is applied before any attempt to drop the tour window.
        self->applyOnboardingConfig(edited);
        // The tour's window is dropped once it is done (not from inside its own call).
        if (isTour)
            runOnMain([weak] {
                // The window is reset only if it is still hidden when the queued call runs, so a
                // tour reopened in between survives.
                if (auto owner = weak.lock(); owner && owner->onboardingWindow_ && !owner->onboardingWindow_->isVisible())
                    owner->onboardingWindow_.reset();
            });
    };
    // Assigning a new window destroys any previous one held here.
    onboardingWindow_ = std::make_unique<OnboardingWindow>(*parts_->configOwner, isTour, std::move(onFinished),
                                                           std::move(desktop), suggestedUserName());
    onboardingWindow_->present();
}

void WindowsController::applyOnboardingConfig(const FlowConfig& edited) {
    // The wizard hands back the HUD theme and the language (its engine and
    // hotkey choices went through the owner when made); the rest of the
    // running configuration may have changed from the menu while it was open.
    parts_->changeConfig([&](FlowConfig& c) {
        c.hudThemeIndex = edited.hudThemeIndex;
        c.languageMode = edited.languageMode;
    });
    // Permissions may have been granted on the way: try the hotkey again.
    links_.startHotkeyListenerIfPossible();
}

// ---- The history window -------------------------------------------------------------

void WindowsController::setupHistoryWindow() {
    // The history window is created on first use.
    if (!historyWindow_) historyWindow_ = std::make_unique<DictationHistoryWindow>();
    std::vector<DictationHistoryEntry> entries;
    try {
        // A load failure is only printed; the window then gets an empty list.
        entries = parts_->historyStore->load();
    } catch (const std::exception& e) {
        std::cout << "History load failed: " << e.what() << std::endl;
    }
    historyWindow_->setEntries(std::move(entries));
    std::weak_ptr<WindowsController> weak = weak_from_this();
    // Transform requests are passed on through links_, and only while the controller lives.
    historyWindow_->onTransformEntry = [weak](const DictationHistoryEntry& entry, HistoryTransformMode mode) {
        if (auto self = weak.lock()) self->links_.transformHistoryEntry(entry, mode);
    };
}

void WindowsController::historyChanged(std::vector<DictationHistoryEntry> newestFirst) {
    // Ignored until a history window exists.
    if (historyWindow_) historyWindow_->setEntries(std::move(newestFirst));
}

void WindowsController::showHistoryFromMenu() {
    std::vector<DictationHistoryEntry> entries;
    try {
        entries = parts_->historyStore->load();
    } catch (const std::exception& e) {
        std::cout << "History load failed: " << e.what() << std::endl;
    }
    if (!historyWindow_) historyWindow_ = std::make_unique<DictationHistoryWindow>();
    historyWindow_->setEntries(std::move(entries));
    std::weak_ptr<WindowsController> weak = weak_from_this();
    // Reassigned on each show, replacing the earlier handler.
    historyWindow_->onClearHistory = [weak] {
        if (auto self = weak.lock()) self->clearHistoryFromMenu();
    };
    // The window is ensured and titled before the filter reloads the entries, then it is shown.
    historyWindow_->ensureWindow();
    historyWindow_->updateTitle();
    historyWindow_->applyFilterAndReload();
    historyWindow_->showAndActivate();
}

void WindowsController::clearHistoryFromMenu() {
    std::vector<DictationHistoryEntry> remaining;
    try {
        // clear returns the entries that remain, and the window shows them. On failure the window
        // keeps its list and a red HUD shows for 1 s.
        remaining = parts_->historyStore->clear();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        showHUD("Clear Failed", SystemColor::red, 1.0);
        return;
    }
    if (historyWindow_) historyWindow_->setEntries(std::move(remaining));
    showHUD("History Cleared", SystemColor::blue, 0.9);
}


// Queued: each window comes up after the menu has closed.
void WindowsController::addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices) {
    std::weak_ptr<WindowsController> weak = weak_from_this();
    // Queued actions run after the menu has closed, each through the weak pointer.
    proxy.onShowHistory = queuedMenuAction(weak, &WindowsController::showHistoryFromMenu);
    proxy.onOpenSettings = queuedMenuAction(weak, &WindowsController::openSettingsFromMenu);
    proxy.onTakeTour = queuedMenuAction(weak, &WindowsController::openOnboardingTour);
    choices.openSettings = queuedMenuAction(weak, &WindowsController::openSettingsFromMenu);
    choices.openSettingsTab = [weak](const std::string& tab) {
        // Opening and tab selection share one main-thread task, so the window exists before
        // selectTab.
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
    // Registers the Ctrl+, shortcut with the same weak-pointer action.
    setOpenSettingsAction(openSettings);
    std::string why;
    // A failed export is only printed, and the menu actions set above stay in place.
    if (!exportApplicationActivation(openSettings, why))
        std::cout << "A second launch cannot bring Talvex forward: " << why << std::endl;
}

}  // namespace talvex
