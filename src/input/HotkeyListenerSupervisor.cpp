/*
 * Keeps at most one HotkeyListener alive, along with the timers around it.
 * startHotkeyListenerIfPossible builds a key source, either from the caller's factory or from the
 * chooser, wraps it in a listener and starts it. On failure it shows a reminder once and arms the
 * retry timer, and each tick calls the same method again. hasShownReminder_ limits the failure
 * text to one showing per run of failures, and it also quiets the chooser's repeated notes.
 * Deferred work captures self_ weakly and does nothing after destruction.
 */
#include "input/HotkeyListenerSupervisor.h"

#include "input/HotkeyFormat.h"
#include "core/PlatformText.h"
#include "platform/KeyEvent.h"
#include "platform/SessionType.h"

#include <iostream>

namespace talvex {

HotkeyListenerSupervisor::HotkeyListenerSupervisor(Callbacks callbacks, KeySourceFactory sourceFactory,
                                                   std::shared_ptr<ListenerScheduler> scheduler)
    : callbacks_(std::move(callbacks)),
      sourceFactory_(std::move(sourceFactory)),
      scheduler_(scheduler ? std::move(scheduler) : mainThreadScheduler()),
      self_(std::make_shared<HotkeyListenerSupervisor*>(this)) {}

HotkeyListenerSupervisor::~HotkeyListenerSupervisor() {
    // The retry timer is cancelled and self_ dropped before the listener goes, so queued work
    // finds nothing to call into.
    cancelRetryTimer();
    self_.reset();
    listener_.reset();
}

void HotkeyListenerSupervisor::startHotkeyListenerIfPossible() {
    // A disabled listener schedules no retry, so enabling it again takes another call to this
    // method.
    if (callbacks_.isListenerEnabled && !callbacks_.isListenerEnabled()) {
        refreshMenu();
        return;
    }
    // A running listener makes the call do nothing.
    if (listener_) return;

    const HotkeyConfig hotkey = callbacks_.hotkey ? callbacks_.hotkey() : HotkeyConfig{};
    // The listener always gets a callable press handler, even when the caller gives none.
    auto onPress = callbacks_.onPressStateChange ? callbacks_.onPressStateChange : [](bool) {};
    std::unique_ptr<KeySource> source;
    if (sourceFactory_) {
        source = sourceFactory_();
    } else {
        const std::string backend = callbacks_.keyboardBackend ? callbacks_.keyboardBackend() : "auto";
        std::weak_ptr<HotkeyListenerSupervisor*> weak = self_;
        source = makeChosenKeySource(hotkey, backend, [weak](const KeySourceChoice& choice) {
            auto self = weak.lock();
            if (!self) return;
            HotkeyListenerSupervisor& supervisor = **self;
            // Failed attempts repeat every retry; their reasons are told once.
            if (choice.started || !supervisor.hasShownReminder_)
                for (const std::string& note : choice.notes) supervisor.print(note);
            // A successful choice is always announced, including the one that ends a run of
            // failures.
            if (choice.started)
                supervisor.print("[Hotkey] Reading the keyboard through " + std::string(keySourceName(choice.kind)) + ".");
            // Called for every outcome: success, failure, and the portal's later notices.
            if (supervisor.callbacks_.onKeySourceChosen) supervisor.callbacks_.onKeySourceChosen(choice);
        }, makers_);
    }
    // No command-mode handler is passed, so tap-hold holds are reported through onPress.
    auto listener = std::make_unique<HotkeyListener>(hotkey, std::move(onPress), nullptr,
                                                     callbacks_.onCancelRecording, std::move(source), scheduler_);
    listener->setArmingHandlers(callbacks_.onMayBecomeHold, callbacks_.onHoldAbandoned);
    try {
        listener->start();
    } catch (const std::exception& error) {
        // Only the first failure of a run prints and shows the HUD; retries stay quiet until a
        // success resets the flag.
        if (!hasShownReminder_) {
            hasShownReminder_ = true;
            print("Hotkey listener unavailable: " + std::string(error.what()));
            print(std::string(platform::isWaylandSession()
                                  ? platformText::listenerRetryHintWayland
                                  : platformText::listenerRetryHint));
            std::weak_ptr<HotkeyListenerSupervisor*> weak = self_;
            // Scheduled with no delay, so the HUD appears from the main queue after this call
            // returns.
            scheduler_->schedule(0, [weak]() {
                auto self = weak.lock();
                if (self && (*self)->callbacks_.showHUD)
                    (*self)->callbacks_.showHUD(std::string(platformText::listenerUnavailableHUD), "orange", 2.0);
            });
        }
        refreshMenu();
        // Every failure ensures a retry timer; scheduleHotkeyRetry ignores the call while one is
        // pending.
        scheduleHotkeyRetry();
        return;
    }

    listener_ = std::move(listener);
    cancelRetryTimer();
    // Reset so that a later run of failures is reported again.
    hasShownReminder_ = false;
    // This runs right away, before the deferred HUD and wake-word work below.
    if (callbacks_.startCommandModeListenerIfNeeded) callbacks_.startCommandModeListenerIfNeeded();
    // Fn is handled by the keyboard itself and never reaches the desktop: no
    // press can start a dictation, so nothing says the key is ready.
    const bool unreadable = hotkey.keyCode == keyCodes::function;
    if (unreadable) {
        print(std::string(platformText::fnDictationKeyUnreadable) + ".");
    } else {
        print("Listening for hotkey (" + formatHotkey(hotkey) + ").");
        if (isModifierTapHoldHotkey(hotkey))
            print(keyName(hotkey.keyCode) +
                  ": hold to record and release to transcribe, or double-press to toggle long dictation mode.");
        else
            print("Press and hold to dictate, release to transcribe and paste.");
    }
    refreshMenu();
    std::weak_ptr<HotkeyListenerSupervisor*> weak = self_;
    // unreadable is captured by value, since the lambda runs after this method has returned.
    scheduler_->schedule(0, [weak, unreadable]() {
        auto self = weak.lock();
        if (!self) return;
        const Callbacks& cb = (*self)->callbacks_;
        if (cb.applyHUDTheme) cb.applyHUDTheme();
        if (cb.showHUD) {
            if (unreadable)
                cb.showHUD(std::string(platformText::fnDictationKeyUnreadable), "orange", 5.0);
            else
                cb.showHUD("Dictation Ready", "green", 0.8);
        }
        if (cb.startWakeWordIfEnabled) cb.startWakeWordIfEnabled();
    });
}

void HotkeyListenerSupervisor::stopHotkeyListener() {
    cancelRetryTimer();
    if (listener_) listener_->stop();
    listener_.reset();
    hasShownReminder_ = false;
    refreshMenu();
}

void HotkeyListenerSupervisor::scheduleHotkeyRetry() {
    // A nonzero id means a tick is already pending.
    if (retryTimer_ != 0) return;
    std::weak_ptr<HotkeyListenerSupervisor*> weak = self_;
    retryTimer_ = scheduler_->schedule(retryInterval, [weak]() {
        if (auto self = weak.lock()) (*self)->onRetryTick();
    });
}

void HotkeyListenerSupervisor::onRetryTick() {
    // The firing tick uses up its id. Clearing it lets a failing start schedule the next tick.
    retryTimer_ = 0;
    const bool enabled = !callbacks_.isListenerEnabled || callbacks_.isListenerEnabled();
    if (!enabled || listener_) return;  // the timer is dropped
    // A failed attempt schedules the next tick; a successful one leaves no timer.
    startHotkeyListenerIfPossible();
}

void HotkeyListenerSupervisor::cancelRetryTimer() {
    if (retryTimer_ == 0) return;
    scheduler_->cancel(retryTimer_);
    retryTimer_ = 0;
}

void HotkeyListenerSupervisor::print(const std::string& line) const {
    if (callbacks_.print)
        callbacks_.print(line);
    else
        std::cout << line << std::endl;
}

void HotkeyListenerSupervisor::refreshMenu() const {
    if (callbacks_.updateMenuBarStateAsync) callbacks_.updateMenuBarStateAsync();
}

}  // namespace talvex
