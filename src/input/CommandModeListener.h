#pragma once
// Watches the command-mode modifier key system-wide: onStart once the key has
// been held for a quarter of a second, onStop when it is let go. It never keeps
// a key from the focused application.
// Another key going down while the command key is held (AltGr typing a
// character, a shortcut) keeps command mode from starting, or cancels a
// command recording already started (onCancel).
//
// Threads: every method, every handler and every timer runs on the main thread.
#include "platform/KeyEvent.h"
#include "input/ListenerScheduler.h"
#include "platform/KeySource.h"

#include <functional>
#include <memory>

namespace talvex {

class CommandModeListener {
public:
    static constexpr double holdThreshold = 0.25;

    // targetFlag: usually commandModeFlag(targetKeyCode); with 0 command mode never starts.
    // Without onCancel a cancelled command recording is ended through onStop.
    // source and scheduler default to the desktop's key source and the main-thread timers.
    CommandModeListener(int targetKeyCode, KeyFlags targetFlag, std::function<void()> onStart,
                        std::function<void()> onStop, std::function<void()> onCancel = {},
                        std::unique_ptr<KeySource> source = nullptr,
                        std::shared_ptr<ListenerScheduler> scheduler = nullptr);
    ~CommandModeListener();
    CommandModeListener(const CommandModeListener&) = delete;
    CommandModeListener& operator=(const CommandModeListener&) = delete;

    // Throws VantorError (failedToCreateEventTap) when the keyboard cannot be watched.
    void start();
    void stop();
    [[nodiscard]] bool isRunning() const { return running_; }

    void handle(const KeyEvent& event);

    [[nodiscard]] int targetKeyCode() const { return targetKeyCode_; }
    [[nodiscard]] KeyFlags targetFlag() const { return targetFlag_; }
    [[nodiscard]] bool commandActive() const { return commandActive_; }

private:
    void cancelHold();

    int targetKeyCode_;
    KeyFlags targetFlag_;
    std::function<void()> onStart_;
    std::function<void()> onStop_;
    std::function<void()> onCancel_;
    std::unique_ptr<KeySource> source_;
    std::shared_ptr<ListenerScheduler> scheduler_;
    std::shared_ptr<CommandModeListener*> self_;  // timers hold this weakly
    bool running_ = false;

    ListenerScheduler::TimerId holdWorkItem_ = 0;
    bool commandActive_ = false;
    bool keyHeld_ = false;
};

// The flag the command-mode key raises: keys 54-63 as in modifierFlagForKeyCode,
// 0 (never starts) for Caps Lock and every other key.
inline KeyFlags commandModeFlag(int keyCode) { return modifierFlagForKeyCode(keyCode); }

}  // namespace talvex
