#pragma once
// The dictation hotkey through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for Wayland
// sessions where X11 key events never reach Talvex.
//
// The portal binds one combination and reports it as Activated (the press) and
// Deactivated (the release); the source turns those into the key-down and
// key-up of that combination, so the hotkey listener sees the same events as
// from the X11 source. A desktop that never sends Deactivated is noticed at the
// second Activated of a press: from then on each Activated toggles, and the
// notice callback says so once. Lone modifier keys (tap-hold), the command key
// and the double press cannot be bound through the portal.
//
// Threads: the factory on any thread; start() and stop() on the main thread,
// which must run a Qt event loop (the portal's signals arrive through it).
#include "core/VantorError.h"
#include "platform/KeySource.h"

#include <functional>
#include <memory>
#include <string>

namespace talvex {

struct PortalKeySourceOptions {
    // The combination the desktop is asked to bind (its preferred trigger); the
    // user may change it in the desktop's own shortcut settings.
    KeyCombination combination;
    // Main thread: one sentence for the user (HUD and log) about what this path
    // cannot do or how the desktop behaves. May be empty.
    std::function<void(const std::string& notice)> notice;
    // How long start() waits for each portal reply; the desktop may show a
    // dialog asking the user to confirm the shortcut.
    int replyTimeoutMs = 60000;
};

// start() failed because the portal is missing, too old, or the request was
// refused or cancelled. A failedToCreateEventTap error; what() says which and
// what to do, so the next key source can be tried and the message shown.
class PortalUnavailableError : public VantorError {
public:
    explicit PortalUnavailableError(std::string message)
        : VantorError(VantorError::failedToCreateEventTap()), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A key source on the GlobalShortcuts portal. start() throws
// PortalUnavailableError when the portal cannot bind the combination (and when
// the combination is a lone modifier key); nothing is left running then. Once
// the user refused the binding, later starts fail at once instead of asking
// again, until the portal itself restarts.
std::unique_ptr<KeySource> makePortalKeySource(PortalKeySourceOptions options);

}  // namespace talvex
