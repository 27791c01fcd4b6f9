// The service's side of the first-start wizard: whether it opens at start-up,
// the menu's tour, what the wizard's permission step reads from the desktop,
// and taking the finished wizard's configuration back.
#include "app/VantorService.h"
#include "backends/engines/EngineRegistry.h"
#include "config/KeychainStore.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "input/PermissionGate.h"
#include "platform/Accessibility.h"
#include "platform/ChildProcess.h"
#include "platform/FileManager.h"
#include "platform/SessionType.h"
#include "platform/Workspace.h"
#include "ui/OnboardingWindow.h"

#include <QLocale>
#include <QSettings>

#include <pwd.h>
#include <unistd.h>

namespace talvex {

namespace {

// The name the wizard suggests: the password database's full name (GECOS),
// else the login name.
std::string suggestedUserName() {
    if (const passwd* pw = ::getpwuid(::getuid())) {
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        gecos = gecos.substr(0, gecos.find(','));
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
        if (!canReadEvdevKeyboards(&problem)) return problem;
        return std::string(platformText::waylandKeysWordingFor(platformText::WaylandKeys::none).keyboardCard);
    }
    switch (platform::desktopChecks::keyboardAccess()) {
        case KeyboardAccess::noDisplay: return "No X11 display \u2014 the global hotkey needs an X11 session.";
        case KeyboardAccess::noXInput2: return "The X server lacks XInput2 \u2014 the hotkey cannot be watched.";
        case KeyboardAccess::available: break;
    }
    return "The key listener is not running yet \u2014 it retries by itself.";
}

void openSoundSettings() {
    spawnDetached(
        {"/bin/sh", "-c",
         "if command -v gnome-control-center >/dev/null 2>&1; then exec gnome-control-center sound; "
         "elif command -v systemsettings >/dev/null 2>&1; then exec systemsettings kcm_pulseaudio; "
         "elif command -v pavucontrol >/dev/null 2>&1; then exec pavucontrol --tab=4; fi"});
}

}  // namespace

void VantorService::showOnboardingIfNeeded() {
    auto settings = onboardingSettings::open();
    if (settings->value(onboardingSettings::kCompletedKey, false).toBool()) return;
    // A key the user already has (environment variable or keyring) means the
    // setup was done some other way.
    if (const auto key = lookupGeminiAPIKey(config_); key && !key->empty()) {
        settings->setValue(onboardingSettings::kCompletedKey, true);
        settings->sync();
        return;
    }
    openOnboarding(false);
}

void VantorService::openOnboardingTour() { openOnboarding(true); }

void VantorService::openOnboarding(bool isTour) {
    // A wizard already open comes to the front and starts over.
    if (onboardingWindow_ && onboardingWindow_->isVisible() && onboardingWindow_->isTour() == isTour) {
        onboardingWindow_->present();
        return;
    }
    std::weak_ptr<VantorService> weak = weak_from_this();
    OnboardingDesktop desktop;
    desktop.accessibilityEnabled = [] { return platform::accessibility::busEnabled(); };
    desktop.enableAccessibility = [] { PermissionGate::promptForAccessibility(); };
    desktop.microphoneAvailable = [] {
        const auto status = platform::desktopChecks::microphoneStatus();
        return status.serverReachable && status.inputSourceCount > 0;
    };
    desktop.openSoundSettings = openSoundSettings;
    desktop.keyboardListenerRunning = [weak] {
        auto self = weak.lock();
        return self && self->hotkeySupervisor_ && self->hotkeySupervisor_->hasListener();
    };
    desktop.keyboardProblem = keyboardProblem;
    desktop.keyboardDetail = [weak] {
        auto self = weak.lock();
        if (!self || !self->waylandKeys_) return std::string();
        return std::string(platformText::waylandKeysWordingFor(*self->waylandKeys_).keyboardCard);
    };
    desktop.openURL = [](const std::string& url) { platform::openURL(url); };
    desktop.locale = QLocale::system().name().toStdString();
    desktop.offerPortalHotkey = [] { return platform::isWaylandSession() && !canReadEvdevKeyboards(nullptr); };
    desktop.bindPortalHotkey = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Ctrl+Alt+Space: free on GNOME and KDE (Alt+Space and Super+Space are theirs).
        self->changeConfig([](FlowConfig& c) {
            c.hotkey = HotkeyConfig{49, {HotkeyModifier::control, HotkeyModifier::option}};
            c.keyboardBackend = "portal";
        });
    };
    desktop.engineChosen = [weak](TranscriptionBackend backend) {
        auto self = weak.lock();
        if (!self) return;
        // Loads what the first dictation would wait for (whisper.cpp: its model).
        self->workerQueue_->async([engine = engineFor(backend), config = self->config_] {
            engine->prepareWhenChosen(config, {});
        });
    };

    auto onFinished = [weak, isTour](const FlowConfig& edited) {
        auto self = weak.lock();
        if (!self) return;
        self->applyOnboardingConfig(edited);
        // The tour's window is dropped once it is done (not from inside its own call).
        if (isTour)
            runOnMain([weak] {
                if (auto owner = weak.lock(); owner && owner->onboardingWindow_ && !owner->onboardingWindow_->isVisible())
                    owner->onboardingWindow_.reset();
            });
    };
    onboardingWindow_ = std::make_unique<OnboardingWindow>(*configOwner_, isTour, std::move(onFinished),
                                                           std::move(desktop), suggestedUserName());
    onboardingWindow_->present();
}

void VantorService::applyOnboardingConfig(const FlowConfig& edited) {
    // The wizard hands back the HUD theme and the language (its engine and
    // hotkey choices went through the owner when made); the rest of the
    // running configuration may have changed from the menu while it was open.
    changeConfig([&](FlowConfig& c) {
        c.hudThemeIndex = edited.hudThemeIndex;
        c.languageMode = edited.languageMode;
    });
    // Permissions may have been granted on the way: try the hotkey again.
    hotkeySupervisor_->startHotkeyListenerIfPossible();
}

}  // namespace talvex
