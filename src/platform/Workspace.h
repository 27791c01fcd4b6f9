#pragma once
// The running desktop: which window is in front, which process owns it, how
// the application is called, and bringing an application forward.
// All functions: main thread (they use Talvex's own X connection).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvex::platform::workspace {

struct WindowInfo {
    unsigned long windowId = 0;
    std::optional<std::int32_t> pid;  // _NET_WM_PID, when the client sets it
    std::string wmInstance;           // WM_CLASS instance name
    std::string wmClass;              // WM_CLASS class name
    std::optional<std::string> title; // _NET_WM_NAME, else WM_NAME
    bool isPanelOrDesktop = false;    // _NET_WM_WINDOW_TYPE dock or desktop
};

struct ApplicationIdentity {
    std::string identifier;  // desktop-file ID without ".desktop", else WM_CLASS lower-cased
    std::string name;        // the desktop file's Name, else the WM_CLASS class
};

// The window the window manager reports as active; nothing without an X
// server, a window manager or an active window.
std::optional<WindowInfo> activeWindow();

// A top-level window of the process (the most recently stacked one), if any.
std::optional<WindowInfo> windowForProcess(std::int32_t pid);

// Every top-level client window the window manager lists (_NET_CLIENT_LIST),
// in its order; empty without an X server or a window manager.
std::vector<WindowInfo> clientWindows();

// Asks the window manager to close a window, as a click on its close button
// does (_NET_CLOSE_WINDOW): the application may ask to save first. False
// without an X server or when the request failed.
bool closeWindow(unsigned long windowId);

// Whether a process with this id is alive.
bool isProcessRunning(std::int32_t pid);

// Asks the window manager to activate the process's window. False when the
// process has no window or there is no X server.
bool activateProcess(std::int32_t pid);

// Identifier and name of the application owning the window.
ApplicationIdentity identifyApplication(const WindowInfo& window);

}  // namespace talvex::platform::workspace

namespace talvex::platform::desktopChecks {

enum class KeyboardAccess { available, noDisplay, noXInput2 };

// Whether an X server is reachable and offers XInput2 2.0 or later, which the
// key listeners need. Main thread.
KeyboardAccess keyboardAccess();

struct MicrophoneStatus {
    bool serverReachable = false;          // a PulseAudio (or PipeWire pulse) server answered
    std::optional<std::string> defaultSource;
    int inputSourceCount = 0;              // sources that are not monitors of an output
};

// Asks the sound server for its input sources; waits at most about 2 s.
// Any thread.
MicrophoneStatus microphoneStatus();

}  // namespace talvex::platform::desktopChecks
