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

// How Talvex's own windows reach the screen in this session, decided before the
// application object exists. On Wayland it stays an X11 client through
// XWayland (its HUD places itself and stays on top, X11 keys and windows are
// seen) unless the user chose a Qt platform; without XWayland it can only be a
// Wayland client.
enum class QtPlatformChoice {
    leaveAsIs,      // X11 session, or the user set QT_QPA_PLATFORM
    useXcb,         // set QT_QPA_PLATFORM=xcb
    waylandClient,  // no XWayland: run as a Wayland client and say what that costs
};

inline QtPlatformChoice qtPlatformChoice() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if ((chosen && *chosen) || !isWaylandSession()) return QtPlatformChoice::leaveAsIs;
    const char* display = std::getenv("DISPLAY");
    return display && *display ? QtPlatformChoice::useXcb : QtPlatformChoice::waylandClient;
}

}  // namespace talvex::platform
