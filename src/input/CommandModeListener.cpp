/*
 * Turns holding a modifier key into command mode. A flagsChanged press of the target key schedules
 * onStart after holdThreshold. Releasing the key ends an active command through a queued onStop.
 * Any keyDown while the key is held cancels the hold and, if a command is active, calls onCancel,
 * or onStop when onCancel is empty. Every callback reaches the listener through a weak pointer to
 * the shared self_ cell, so work queued after destruction finds nothing.
 */
#include "input/CommandModeListener.h"

namespace talvex {

CommandModeListener::CommandModeListener(int targetKeyCode, KeyFlags targetFlag, std::function<void()> onStart,
                                         std::function<void()> onStop, std::function<void()> onCancel,
                                         std::unique_ptr<KeySource> source,
                                         std::shared_ptr<ListenerScheduler> scheduler)
    : targetKeyCode_(targetKeyCode),
      targetFlag_(targetFlag),
      onStart_(std::move(onStart)),
      onStop_(std::move(onStop)),
      onCancel_(std::move(onCancel)),
      source_(source ? std::move(source) : makePlatformKeySource()),
      scheduler_(scheduler ? std::move(scheduler) : mainThreadScheduler()),
      self_(std::make_shared<CommandModeListener*>(this)) {}

CommandModeListener::~CommandModeListener() {
    stop();
    // Resetting self_ makes every weak.lock() in queued work fail.
    self_.reset();  // a queued onStop finds nothing
}

void CommandModeListener::start() {
    if (running_) return;
    std::weak_ptr<CommandModeListener*> weak = self_;
    source_->start({}, [weak](const KeyEvent& event) {
        if (auto self = weak.lock()) (*self)->handle(event);
    });
    running_ = true;
}

void CommandModeListener::stop() {
    cancelHold();
    if (running_) source_->stop();
    running_ = false;
    commandActive_ = false;
    keyHeld_ = false;
}

void CommandModeListener::handle(const KeyEvent& event) {
    if (event.type == KeyEventType::keyDown) {
        // Key presses while the target key is not held are ignored.
        if (!keyHeld_) return;
        // A character or shortcut typed with the key held: not a command.
        cancelHold();
        if (commandActive_) {
            commandActive_ = false;
            if (onCancel_)
                onCancel_();
            else
                onStop_();
        }
        return;
    }
    if (event.type != KeyEventType::flagsChanged || event.keyCode != targetKeyCode_) return;

    // With targetFlag_ 0 every flagsChanged of the key counts as a release, so onStart is never
    // scheduled. Otherwise the key counts as held only when all bits of targetFlag_ are set in
    // event.flags.
    const bool released = targetFlag_ == 0 || (event.flags & targetFlag_) != targetFlag_;
    if (released) {
        keyHeld_ = false;
        cancelHold();
        if (commandActive_) {
            commandActive_ = false;
            std::weak_ptr<CommandModeListener*> weak = self_;
            // commandActive_ is cleared first; onStop runs through the scheduler, not inline.
            scheduler_->schedule(0, [weak]() {
                if (auto self = weak.lock()) (*self)->onStop_();
            });
        }
        return;
    }

    keyHeld_ = true;
    // A repeated press cancels the pending item and starts the threshold again.
    cancelHold();
    std::weak_ptr<CommandModeListener*> weak = self_;
    holdWorkItem_ = scheduler_->schedule(holdThreshold, [weak]() {
        auto self = weak.lock();
        if (!self) return;
        CommandModeListener& listener = **self;
        // Cleared so that a later cancelHold does not cancel an item that has already run.
        listener.holdWorkItem_ = 0;
        if (listener.commandActive_) return;
        listener.commandActive_ = true;
        listener.onStart_();
    });
}

void CommandModeListener::cancelHold() {
    if (holdWorkItem_ == 0) return;
    scheduler_->cancel(holdWorkItem_);
    holdWorkItem_ = 0;
}

}  // namespace talvex
