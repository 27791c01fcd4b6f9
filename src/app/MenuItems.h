#pragma once
// How a controller hands its tray items to the menu: closures that run one of
// its methods while it exists and do nothing once it is gone.
//
// Threads: the closures run on the main thread (the menu's activation).
#include "core/Threading.h"

#include <functional>
#include <memory>

namespace talvex {

template <typename T>
std::function<void()> menuAction(const std::weak_ptr<T>& weak, void (T::*member)()) {
    return [weak, member] {
        if (auto self = weak.lock()) ((*self).*member)();
    };
}

// Queued on the main thread: a window comes up after the menu has closed, and
// a dialog's own loop does not start inside the menu's activation.
template <typename T>
std::function<void()> queuedMenuAction(const std::weak_ptr<T>& weak, void (T::*member)()) {
    return [weak, member] {
        runOnMain([weak, member] {
            if (auto self = weak.lock()) ((*self).*member)();
        });
    };
}

}  // namespace talvex
