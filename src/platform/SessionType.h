#pragma once
// Which window system the desktop session runs. Any thread.
#include <cstdlib>
#include <string_view>

namespace talvex::platform {

// A Wayland session: XDG_SESSION_TYPE says so, or a Wayland display is set.
// Talvex then reaches only the X11 (XWayland) applications.
inline bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

}  // namespace talvex::platform
