#pragma once
// Talvex's own Xlib connection for window lookups, activation, synthetic keys
// and clipboard-owner notices. Main thread only: Xlib connections are not
// shared between threads here.
#include <X11/Xlib.h>

namespace talvex::platform::x11 {

// The connection, opened on first use; nullptr when there is no X server.
Display* display();

// Interned atom on display(); None without a display.
Atom atom(const char* name);

// Catches X errors raised by requests made while it lives (a window that
// vanished between two requests must not end the process). Errors on other
// connections go to the handler that was installed before.
class ErrorTrap {
public:
    ErrorTrap();
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Syncs with the server and tells whether any request failed.
    [[nodiscard]] bool failed();

private:
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace talvex::platform::x11
