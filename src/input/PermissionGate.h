#pragma once
// Checks, at start-up and when dictation is re-enabled, what Talvex needs from
// the desktop: the accessibility bus (reading and writing other applications'
// fields), the X server with XInput2 (global keys, synthetic paste) and a
// microphone. Switches the accessibility bus on when it is off; for anything
// else missing it prints what the user has to do.
#include <optional>
#include <string>

namespace talvex {

class PermissionGate {
public:
    // Main thread. Turns the accessibility bus on when it is off.
    static void promptForAccessibility();
    // Main thread. Checks the X server and its XInput2 extension.
    static void promptForInputMonitoring();
    // Main thread (waits up to about 2 s for the sound server). Checks that an
    // input source exists.
    static void promptForMicrophone();

    // The printed lines, for each finding; nothing when all is well.
    enum class AccessibilityFinding { alreadyOn, turnedOn, cannotTurnOn, unreachable };
    static std::optional<std::string> accessibilityMessage(AccessibilityFinding finding);
    enum class KeyboardFinding { available, noDisplay, noXInput2 };
    // In a Wayland session the X server is XWayland and the hotkey has other ways in.
    static std::optional<std::string> keyboardMessage(KeyboardFinding finding, bool wayland = false);
    static std::optional<std::string> microphoneMessage(bool serverReachable, int inputSourceCount);
};

}  // namespace talvex
