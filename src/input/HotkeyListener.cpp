/*
 * Turns raw key events into press, hold, toggle, cancel and arming reports. handle() sends each
 * event either through the key-combination switch or through handleTapHold. handleTapHold,
 * together with a one-shot hold timer, tells a hold, a tap, a double press and a shortcut chord
 * apart. The key source and the timer reach the object only through the weak self_ pointer, so an
 * event or tick arriving after destruction does nothing. stop() clears every press field, so a
 * restarted listener begins with no memory of earlier presses.
 */
#include "input/HotkeyListener.h"

#include "input/HotkeyFormat.h"

namespace talvex {

HotkeyListener::HotkeyListener(HotkeyConfig config, std::function<void(bool)> onPressStateChange,
                               std::function<void(bool)> onCommandModeStateChange,
                               std::function<void()> onCancel, std::unique_ptr<KeySource> source,
                               std::shared_ptr<ListenerScheduler> scheduler)
    : config_(std::move(config)),
      onPressStateChange_(std::move(onPressStateChange)),
      onCommandModeStateChange_(std::move(onCommandModeStateChange)),
      onCancel_(std::move(onCancel)),
      source_(source ? std::move(source) : makePlatformKeySource()),
      scheduler_(scheduler ? std::move(scheduler) : mainThreadScheduler()),
      self_(std::make_shared<HotkeyListener*>(this)) {
    requiredFlags_ = requiredFlagsFor(config_.modifiers);
    isModifierTapHoldMode_ = isModifierTapHoldHotkey(config_);
    modifierTapHoldKeyCode_ = static_cast<int>(config_.keyCode);
    // Only tap-hold mode reads these two fields. There the key code is one of the two tap-hold
    // keys, so any code other than Right Option means Left Control.
    tapHoldFlag_ = modifierTapHoldKeyCode_ == keyCodes::rightOption ? keyFlags::option : keyFlags::control;
}

// Stopping here cancels a pending hold timer and reports an armed press abandoned while the
// handlers still exist.
HotkeyListener::~HotkeyListener() { stop(); }

void HotkeyListener::start() {
    if (running_) return;
    std::vector<KeyCombination> swallow;
    // A modifier key never goes down as a key, so such a hotkey never triggers;
    // grabbing it would only take the combination from other applications.
    const int keyCode = static_cast<int>(config_.keyCode);
    // In tap-hold mode the list stays empty, so nothing is grabbed and the modifier always reaches
    // the focused application, whatever handleTapHold returns.
    if (!isModifierTapHoldMode_ && !isModifierKeyCode(keyCode)) swallow.push_back({keyCode, requiredFlags_});
    // The handler holds the pointer weakly, so an event delivered after destruction finds it
    // expired and is dropped.
    std::weak_ptr<HotkeyListener*> weak = self_;
    source_->start(std::move(swallow), [weak](const KeyEvent& event) {
        if (auto self = weak.lock()) (*self)->handle(event);
    });
    // Set only after source_->start returns. If start throws, running_ stays false and a later
    // start tries again.
    running_ = true;
}

void HotkeyListener::setArmingHandlers(std::function<void()> onMayBecomeHold, std::function<void()> onAbandoned) {
    onMayBecomeHold_ = std::move(onMayBecomeHold);
    onAbandoned_ = std::move(onAbandoned);
}

void HotkeyListener::stop() {
    // The timer is cancelled before the abandoned report, so a hold cannot start after its press
    // has been reported abandoned.
    cancelHoldStart();
    reportAbandoned();
    // A listener that never started has no source running; for it, stop only clears state.
    if (running_) source_->stop();
    running_ = false;
    isDown_ = false;
    modifierKeyDown_ = false;
    chordedPress_ = false;
    holdRecordingActive_ = false;
    toggledRecording_ = false;
    // Forgetting the last release keeps a tap before stop and a tap after a restart from counting
    // as a double press.
    lastModifierReleaseAt_.reset();
}

KeyDisposition HotkeyListener::handle(const KeyEvent& event) {
    if (isModifierTapHoldMode_) return handleTapHold(event);

    switch (event.type) {
        case KeyEventType::keyDown:
            if (event.keyCode != config_.keyCode) return KeyDisposition::pass;
            // Extra modifiers make a different combination.
            if ((event.flags & keyFlags::significant) != requiredFlags_) return KeyDisposition::pass;
            if (isDown_) return KeyDisposition::swallow;  // auto-repeat
            isDown_ = true;
            onPressStateChange_(true);
            return KeyDisposition::swallow;
        case KeyEventType::keyUp:
            // A key-up with no recorded press passes through, e.g. when the key went down with the
            // wrong modifiers, so the application gets its own key-up.
            if (!isDown_ || event.keyCode != config_.keyCode) return KeyDisposition::pass;
            isDown_ = false;
            onPressStateChange_(false);
            return KeyDisposition::swallow;
        case KeyEventType::flagsChanged:
            // Letting go of a required modifier before the key ends the press.
            if (isDown_ && (event.flags & requiredFlags_) != requiredFlags_) {
                // With isDown_ now false, the key's later key-up passes to the application instead
                // of reporting a second release.
                isDown_ = false;
                onPressStateChange_(false);
            }
            return KeyDisposition::pass;
    }
    return KeyDisposition::pass;
}

KeyDisposition HotkeyListener::handleTapHold(const KeyEvent& event) {
    if (event.type == KeyEventType::keyDown) {
        // A shortcut such as Ctrl+C: this press is not a dictation.
        if (modifierKeyDown_ && !chordedPress_) {
            chordedPress_ = true;
            cancelHoldStart();
            reportAbandoned();
            lastModifierReleaseAt_.reset();
            // The hold timer already fired before the shortcut key, so a recording is running and
            // has to be ended.
            if (holdRecordingActive_) {
                holdRecordingActive_ = false;
                if (onCancel_)
                    onCancel_();
                else
                    reportHold(false);
            }
        }
        // Keys pressed during a chord always pass; this listener only watches them.
        return KeyDisposition::pass;
    }
    if (event.type != KeyEventType::flagsChanged) return KeyDisposition::pass;

    // While the flag is set, a change from another key passes. Once the flag clears, the event
    // counts as this press's release, whichever key sent it.
    const bool pressed = (event.flags & tapHoldFlag_) != 0;
    if (pressed) {
        if (event.keyCode != modifierTapHoldKeyCode_) return KeyDisposition::pass;
        // Further flag changes while the key is held are taken as part of the same press.
        if (modifierKeyDown_) return KeyDisposition::swallow;
        modifierKeyDown_ = true;
        chordedPress_ = false;
        scheduleModifierHoldStart();
        armed_ = true;
        if (onMayBecomeHold_) onMayBecomeHold_();
        return KeyDisposition::swallow;
    }
    // A cleared flag with no press recorded belongs to someone else.
    if (!modifierKeyDown_) return KeyDisposition::pass;

    // The release.
    modifierKeyDown_ = false;
    cancelHoldStart();
    reportAbandoned();  // a tap or a double press: the hold never came
    // A chord's release reports nothing. lastModifierReleaseAt_ was reset at the chord, so this
    // release cannot begin a double press either.
    if (chordedPress_) {
        chordedPress_ = false;
        return KeyDisposition::pass;
    }
    if (holdRecordingActive_) {
        holdRecordingActive_ = false;
        reportHold(false);
        return KeyDisposition::swallow;
    }
    const double now = event.time;
    // Example: releases at 10.00 and 10.30 are 0.30 apart, which is at most 0.35, so the recording
    // toggles. Releases at 10.00 and 10.40 are 0.40 apart, so the second one becomes a fresh first
    // tap.
    if (lastModifierReleaseAt_ && now - *lastModifierReleaseAt_ <= doubleTapInterval) {
        // Reset, so a third quick tap starts a new pair instead of toggling again.
        lastModifierReleaseAt_.reset();
        toggledRecording_ = !toggledRecording_;
        onPressStateChange_(toggledRecording_);
        return KeyDisposition::swallow;
    }
    // A first or lone tap always reports false, which ends a hands-free recording.
    lastModifierReleaseAt_ = now;
    toggledRecording_ = false;
    onPressStateChange_(false);
    return KeyDisposition::swallow;
}

void HotkeyListener::scheduleModifierHoldStart() {
    // Any pending timer is replaced, so at most one hold start is ever pending.
    cancelHoldStart();
    std::weak_ptr<HotkeyListener*> weak = self_;
    holdStartWorkItem_ = scheduler_->schedule(holdToRecordThreshold, [weak]() {
        auto self = weak.lock();
        if (!self) return;
        HotkeyListener& listener = **self;
        // Cleared first, so a later cancelHoldStart does not cancel the id of a timer that has
        // already fired.
        listener.holdStartWorkItem_ = 0;
        // No hold starts if the key was released, a hold is already recording, or a chord turned
        // the press into a shortcut.
        if (!listener.modifierKeyDown_ || listener.holdRecordingActive_ || listener.chordedPress_) return;
        listener.holdRecordingActive_ = true;
        listener.armed_ = false;  // settled: the hold itself
        listener.toggledRecording_ = false;
        listener.lastModifierReleaseAt_.reset();  // a hold never counts towards a double press
        listener.reportHold(true);
    });
}

void HotkeyListener::cancelHoldStart() {
    // Zero is the "no timer pending" value for holdStartWorkItem_.
    if (holdStartWorkItem_ == 0) return;
    scheduler_->cancel(holdStartWorkItem_);
    holdStartWorkItem_ = 0;
}

void HotkeyListener::reportAbandoned() {
    // This gives at most one abandoned notice per arming. The hold timer also clears armed_, so a
    // hold that started never reports abandoned later.
    if (!armed_) return;
    armed_ = false;
    if (onAbandoned_) onAbandoned_();
}

void HotkeyListener::reportHold(bool pressed) {
    if (onCommandModeStateChange_)
        onCommandModeStateChange_(pressed);
    else
        onPressStateChange_(pressed);
}

}  // namespace talvex
