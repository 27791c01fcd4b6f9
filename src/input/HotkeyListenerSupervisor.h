#pragma once
// Keeps the dictation hotkey listener running for the service: starts it,
// retries every 2 s while the keyboard cannot be watched, tells the user once
// per run of failures, and announces the hotkey when it is listening.
// The service owns one and forwards its start/stop operations to it.
//
// Threads: every method and every callback runs on the main thread.
#include "config/FlowConfig.h"
#include "input/HotkeyListener.h"
#include "input/KeySourceChooser.h"
#include "input/ListenerScheduler.h"
#include "platform/KeySource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvex {

class HotkeyListenerSupervisor {
public:
    static constexpr double retryInterval = 2.0;

    struct Callbacks {
        // Read at every start attempt and retry tick.
        std::function<bool()> isListenerEnabled;
        std::function<HotkeyConfig()> hotkey;
        // Handed to the listener: press/release, and a hold cancelled by a shortcut chord.
        std::function<void(bool pressed)> onPressStateChange;
        std::function<void()> onCancelRecording;
        // Tap-hold mode's arming notices: a key-down that may become a hold, and
        // a press that did not (see HotkeyListener).
        std::function<void()> onMayBecomeHold;
        std::function<void()> onHoldAbandoned;
        // HUD message: text, colour name ("green", "orange"), auto-hide seconds.
        std::function<void(std::string message, std::string color, std::optional<double> autoHide)> showHUD;
        std::function<void()> updateMenuBarStateAsync;
        // After a successful start, in this order: right away the command-mode
        // listener; then, from the main queue, the HUD theme, "Dictation Ready"
        // and the wake word.
        std::function<void()> startCommandModeListenerIfNeeded;
        std::function<void()> applyHUDTheme;
        std::function<void()> startWakeWordIfEnabled;
        // Where the keyboard is read from ("auto", "x11", "portal", "evdev"); "auto" when empty.
        std::function<std::string()> keyboardBackend;
        // After every start attempt of the chosen key source (not with a sourceFactory of the caller's).
        std::function<void(const KeySourceChoice&)> onKeySourceChosen;
        // One printed progress line (standard output when empty).
        std::function<void(const std::string& line)> print;
    };

    // sourceFactory defaults to the key source chooser (KeySourceChooser.h),
    // scheduler to the main-thread timers.
    explicit HotkeyListenerSupervisor(Callbacks callbacks, KeySourceFactory sourceFactory = {},
                                      std::shared_ptr<ListenerScheduler> scheduler = nullptr);
    ~HotkeyListenerSupervisor();
    HotkeyListenerSupervisor(const HotkeyListenerSupervisor&) = delete;
    HotkeyListenerSupervisor& operator=(const HotkeyListenerSupervisor&) = delete;

    // How the chooser makes and probes key sources (tests stand fakes in); the
    // real ones by default. Unused with a sourceFactory.
    void setKeySourceMakers(KeySourceMakers makers) { makers_ = std::move(makers); }

    // Starts the listener, or schedules retries when it cannot start.
    void startHotkeyListenerIfPossible();
    // Cancels the retry timer, stops and drops the listener, forgets the reminder, refreshes the menu.
    void stopHotkeyListener();
    // Starts the 2-second retry timer unless one exists.
    void scheduleHotkeyRetry();

    [[nodiscard]] bool hasListener() const { return listener_ != nullptr; }
    [[nodiscard]] HotkeyListener* listener() const { return listener_.get(); }
    [[nodiscard]] bool hasRetryTimer() const { return retryTimer_ != 0; }
    [[nodiscard]] bool hasShownHotkeyPermissionReminder() const { return hasShownReminder_; }

private:
    void onRetryTick();
    void cancelRetryTimer();
    void print(const std::string& line) const;
    void refreshMenu() const;

    Callbacks callbacks_;
    KeySourceFactory sourceFactory_;
    KeySourceMakers makers_ = KeySourceMakers::system();
    std::shared_ptr<ListenerScheduler> scheduler_;
    std::shared_ptr<HotkeyListenerSupervisor*> self_;  // deferred work holds this weakly

    std::unique_ptr<HotkeyListener> listener_;
    ListenerScheduler::TimerId retryTimer_ = 0;
    bool hasShownReminder_ = false;
};

}  // namespace talvex
