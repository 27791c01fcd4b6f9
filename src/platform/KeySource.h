#pragma once
// The system-wide keyboard as a stream of KeyEvents, plus the means to keep a
// key combination from reaching the focused application. One implementation per
// window system (X11 now; a Wayland one can sit beside it).
#include "core/VantorError.h"
#include "platform/KeyEvent.h"
#include "core/PlatformText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvex {

// A key (KeyEvent code) with exactly these significant modifier flags.
struct KeyCombination {
    int keyCode = keyCodes::unknown;
    KeyFlags flags = 0;
    bool operator==(const KeyCombination&) const = default;
};

class KeySource {
public:
    using Handler = std::function<void(const KeyEvent&)>;

    virtual ~KeySource() = default;

    // Main thread. Starts watching the keyboard: `handler` then runs on the main
    // thread for every key event of the user (the program's own synthetic keys
    // are left out), and the combinations in `swallow` no longer reach other
    // applications (Caps Lock and Num Lock do not matter). Throws VantorError
    // (failedToCreateEventTap) when the keyboard cannot be watched or a
    // combination is already taken by another client; nothing is left running then.
    virtual void start(std::vector<KeyCombination> swallow, Handler handler) = 0;

    // Main thread. Releases the keyboard; once it returns the handler is never called again.
    virtual void stop() = 0;
};

// start() failed because another client already holds a combination. It is a
// failedToCreateEventTap error whose description says so; catch it by reference.
class KeyCombinationBusyError : public VantorError {
public:
    KeyCombinationBusyError() : VantorError(VantorError::failedToCreateEventTap()) {}
    const char* what() const noexcept override { return platformText::eventTapBusy.data(); }
};

using KeySourceFactory = std::function<std::unique_ptr<KeySource>()>;

// The key source of the running desktop session (X11). Any thread; start() on the main thread.
std::unique_ptr<KeySource> makePlatformKeySource();

// The keyboard read from the kernel's event devices (/dev/input), for Wayland
// sessions; needs membership of the `input` group. Any thread; start() on the main thread.
std::unique_ptr<KeySource> makeEvdevKeySource();
// Whether a keyboard under /dev/input can be opened now; when not, *problem
// (if given) says why and what to do. Any thread.
bool canReadEvdevKeyboards(std::string* problem = nullptr);
// The desktop portal's global shortcuts binding `combination`, for Wayland
// sessions; `notice` gets what it tells the user later (main thread). Any
// thread; start() on the main thread, and it throws when the desktop has no
// such portal or the user refused.
std::unique_ptr<KeySource> makeWaylandPortalKeySource(KeyCombination combination,
                                                      std::function<void(const std::string&)> notice);

}  // namespace talvex
