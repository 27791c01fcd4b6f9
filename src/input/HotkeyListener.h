#pragma once
// Watches the dictation hotkey system-wide and reports presses and releases.
//
// Two ways of working, chosen from the configured hotkey:
//  - key combination (a key plus modifiers): holding records, releasing stops;
//    the combination is swallowed so the focused application never sees it;
//  - modifier tap-hold (Right Option or Left Control alone): a hold of 0.18 s
//    records until release; a double press (second release within 0.35 s)
//    toggles a hands-free recording, the next tap ends it.
// A non-modifier key going down while the tap-hold key is held makes the press
// a shortcut (Ctrl+C, Ctrl+S): no hold starts, the release reports nothing, and
// a recording the hold already started is cancelled through onCancel.
//
// In tap-hold mode two more notices let the owner open the microphone before a
// hold is known: "may become a hold" at each key-down that can start one, and
// then exactly one of: the hold starting (onPressStateChange(true), or the
// command-mode handler) or "abandoned" — the press became a tap, a double
// press, a shortcut chord, or the listener stopped. "Abandoned" comes before
// the press's own report (a double press's hands-free start comes after it).
//
// Threads: every method, every handler and every timer runs on the main thread.
#include "config/FlowConfig.h"
#include "platform/KeyEvent.h"
#include "input/ListenerScheduler.h"
#include "platform/KeySource.h"

#include <functional>
#include <memory>
#include <optional>

namespace talvex {

// What happens to an event: it reaches the focused application, or it is kept
// from it (the key source does the actual keeping, by grabbing the combination).
enum class KeyDisposition { pass, swallow };

class HotkeyListener {
public:
    static constexpr double doubleTapInterval = 0.35;
    static constexpr double holdToRecordThreshold = 0.18;

    // onCommandModeStateChange, when given, receives the tap-hold holds instead of
    // onPressStateChange. onCancel is called when a shortcut chord cancels a
    // recording that a hold started; without it the hold's end is reported as a
    // release instead, so a recording is never left running.
    // source and scheduler default to the desktop's key source and the main-thread timers.
    HotkeyListener(HotkeyConfig config, std::function<void(bool)> onPressStateChange,
                   std::function<void(bool)> onCommandModeStateChange = {},
                   std::function<void()> onCancel = {}, std::unique_ptr<KeySource> source = nullptr,
                   std::shared_ptr<ListenerScheduler> scheduler = nullptr);
    ~HotkeyListener();
    HotkeyListener(const HotkeyListener&) = delete;
    HotkeyListener& operator=(const HotkeyListener&) = delete;

    // Starts the key source (grabbing the combination in key-combination mode).
    // Throws VantorError (failedToCreateEventTap) on failure. Starting twice does nothing.
    void start();
    // Stops the source and forgets every press; no handler is called afterwards
    // (a press that may have become a hold is reported abandoned first).
    void stop();

    // Tap-hold mode's arming notices (see above). Either may be empty.
    void setArmingHandlers(std::function<void()> onMayBecomeHold, std::function<void()> onAbandoned);
    [[nodiscard]] bool isRunning() const { return running_; }

    // One event from the key source.
    KeyDisposition handle(const KeyEvent& event);

    [[nodiscard]] const HotkeyConfig& config() const { return config_; }
    [[nodiscard]] KeyFlags requiredFlags() const { return requiredFlags_; }
    [[nodiscard]] bool isModifierTapHoldMode() const { return isModifierTapHoldMode_; }
    [[nodiscard]] bool isDown() const { return isDown_; }
    [[nodiscard]] bool toggledRecording() const { return toggledRecording_; }
    [[nodiscard]] bool holdRecordingActive() const { return holdRecordingActive_; }

private:
    KeyDisposition handleTapHold(const KeyEvent& event);
    void scheduleModifierHoldStart();
    void cancelHoldStart();
    void reportHold(bool pressed);
    void reportAbandoned();

    HotkeyConfig config_;
    KeyFlags requiredFlags_ = 0;
    bool isModifierTapHoldMode_ = false;
    int modifierTapHoldKeyCode_ = 0;
    KeyFlags tapHoldFlag_ = 0;

    std::function<void(bool)> onPressStateChange_;
    std::function<void(bool)> onCommandModeStateChange_;
    std::function<void()> onCancel_;
    std::function<void()> onMayBecomeHold_;
    std::function<void()> onAbandoned_;
    bool armed_ = false;  // "may become a hold" was reported and not yet settled
    std::unique_ptr<KeySource> source_;
    std::shared_ptr<ListenerScheduler> scheduler_;
    std::shared_ptr<HotkeyListener*> self_;  // timers hold this weakly
    bool running_ = false;

    bool isDown_ = false;
    bool modifierKeyDown_ = false;
    bool chordedPress_ = false;  // another key went down during this press
    ListenerScheduler::TimerId holdStartWorkItem_ = 0;
    bool holdRecordingActive_ = false;
    std::optional<double> lastModifierReleaseAt_;
    bool toggledRecording_ = false;
};

}  // namespace talvex
