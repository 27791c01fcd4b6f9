#pragma once
// What the built-in closing and deleting workflows do. Applications are closed
// by their windows (WM_CLASS or desktop-file ID, as the window manager lists
// them), politely, so that they can ask to save; a process is only ever ended
// through a window that is still open after the grace time, never picked by a
// word on a command line. Downloads go to the Trash, so nothing is gone for good.
#include "config/VoiceWorkflow.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvex::desktopactions {

struct AppWindow {
    unsigned long windowId = 0;
    std::optional<std::int32_t> pid;  // _NET_WM_PID
    std::string wmInstance;
    std::string wmClass;
    std::string desktopId;  // without ".desktop"; may be empty
    std::string title;
    bool isPanelOrDesktop = false;  // never closed by "close all"
};

// The windows whose WM_CLASS instance or class, or desktop-file ID, equals the
// name, letter case aside. An empty name matches nothing.
std::vector<AppWindow> windowsNamed(const std::vector<AppWindow>& windows, const std::string& name);

inline constexpr double kForceQuitGraceSeconds = 5.0;

struct Environment {
    std::function<std::vector<AppWindow>()> windows;          // main thread
    std::function<bool(unsigned long windowId)> closeWindow;  // main thread
    std::function<bool(std::int32_t pid)> terminate;          // sends SIGTERM
    std::function<void(double seconds, std::function<void()>)> after;  // main thread, later
    std::function<void(std::function<void()>)> inBackground;  // runs f off the main thread
    std::function<void(std::function<void()>)> onMain;
    std::function<std::filesystem::path()> downloadsFolder;
    // Moves the paths to the desktop's Trash; any thread.
    std::function<void(const std::vector<std::filesystem::path>&)> moveToTrash;
    std::function<bool()> emptyTrash;                         // any thread
    std::function<void(const std::string& message)> show;     // HUD, main thread
    std::function<void(const std::string& line)> log;
    double graceSeconds = kForceQuitGraceSeconds;
    std::int32_t ownPid = 0;                                   // Talvex's windows are never closed
};

// The Linux desktop: the window manager's client list, _NET_CLOSE_WINDOW,
// SIGTERM, `gio trash`. `show` receives what the HUD should say.
Environment linuxEnvironment(std::function<void(const std::string& message)> show);

// Main thread. `name` is the spoken application name ("" when none was said).
void run(DesktopAction action, const std::string& name, const Environment& env);

}  // namespace talvex::desktopactions
