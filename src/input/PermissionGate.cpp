/*
 * Turns desktop checks into findings and findings into printed instructions. Each prompt function
 * queries the platform layer and maps the result to a finding. It then prints the line built by
 * the matching static message function, which returns nothing, and so prints nothing, when all is
 * well. Only promptForAccessibility changes anything: it may switch the accessibility bus on and
 * then starts focus tracking.
 */
#include "input/PermissionGate.h"

#include "core/PlatformText.h"
#include "platform/Accessibility.h"
#include "platform/SessionType.h"
#include "platform/Workspace.h"

#include <iostream>

namespace talvex {
namespace {

// Prints nothing for an empty optional, so the all-well findings stay silent.
void printIfAny(const std::optional<std::string>& line) {
    if (line) std::cout << *line << std::endl;
}

}  // namespace

std::optional<std::string> PermissionGate::accessibilityMessage(AccessibilityFinding finding) {
    switch (finding) {
        case AccessibilityFinding::alreadyOn:
            return std::nullopt;
        case AccessibilityFinding::turnedOn:
            return "[Permissions] Accessibility switched on. Applications started before Talvex may need a restart "
                   "before Talvex can read their selection or type into their fields directly.";
        case AccessibilityFinding::cannotTurnOn:
            return "[Permissions] Could not switch accessibility on. Turn on assistive technologies in your desktop's "
                   "accessibility settings, then log out and back in. Until then Talvex pastes through the clipboard.";
        case AccessibilityFinding::unreachable:
            return "[Permissions] The accessibility service is not running. Install at-spi2-core and log out and back "
                   "in. Until then Talvex cannot read selections and pastes through the clipboard.";
    }
    // Reached only for a value outside the enumerators; it is treated as no message.
    return std::nullopt;
}

std::optional<std::string> PermissionGate::keyboardMessage(KeyboardFinding finding, bool wayland) {
    // On Wayland every finding other than available gives one shared line, so noDisplay and
    // noXInput2 are not told apart there.
    if (wayland && finding != KeyboardFinding::available)
        return "[Permissions] " + std::string(platformText::waylandWithoutXWayland);
    switch (finding) {
        case KeyboardFinding::available:
            return std::nullopt;
        case KeyboardFinding::noDisplay:
            return "[Permissions] No X11 display found (DISPLAY unset or the X server unreachable). Global hotkeys and "
                   "text insertion need an X11 session: log in to an X11 session, or start Talvex from one.";
        case KeyboardFinding::noXInput2:
            return "[Permissions] The X server lacks the XInput2 extension, so the hotkey cannot be watched. Run "
                   "Talvex on an X server with XInput2 (any current Xorg).";
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

std::optional<std::string> PermissionGate::microphoneMessage(bool serverReachable, int inputSourceCount) {
    if (!serverReachable)
        return "[Permissions] No sound server answered. Talvex records through PulseAudio or PipeWire's pulse server: "
               "start it (for example `systemctl --user start pipewire-pulse` or `pulseaudio --start`).";
    // An unreachable server is reported before the source count is looked at. For example, (false,
    // 3) gives the server line, (true, 0) gives the no-microphone line, and (true, 2) gives
    // nothing.
    if (inputSourceCount <= 0)
        return "[Permissions] No microphone found: the sound server lists no input source. Connect a microphone and "
               "check that it is enabled in your sound settings.";
    return std::nullopt;
}

void PermissionGate::promptForAccessibility() {
    namespace a11y = platform::accessibility;
    AccessibilityFinding finding = AccessibilityFinding::alreadyOn;
    // An empty result means the bus could not be reached; a value of false means it was reached
    // but is off.
    const auto enabled = a11y::busEnabled();
    if (!enabled) {
        finding = AccessibilityFinding::unreachable;
    } else if (!*enabled) {
        // Enabling is tried only when the bus answered and is off.
        finding = a11y::enableBus() ? AccessibilityFinding::turnedOn : AccessibilityFinding::cannotTurnOn;
    }
    printIfAny(accessibilityMessage(finding));
    // Focus tracking starts only when the bus is known to be on; cannotTurnOn and unreachable
    // leave it off.
    if (finding == AccessibilityFinding::alreadyOn || finding == AccessibilityFinding::turnedOn) a11y::startFocusTracking();
}

void PermissionGate::promptForInputMonitoring() {
    using platform::desktopChecks::KeyboardAccess;
    KeyboardFinding finding = KeyboardFinding::available;
    switch (platform::desktopChecks::keyboardAccess()) {
        case KeyboardAccess::available: finding = KeyboardFinding::available; break;
        case KeyboardAccess::noDisplay: finding = KeyboardFinding::noDisplay; break;
        case KeyboardAccess::noXInput2: finding = KeyboardFinding::noXInput2; break;
    }
    // The Wayland flag comes from the session type, separately from the X server check.
    printIfAny(keyboardMessage(finding, platform::isWaylandSession()));
}

void PermissionGate::promptForMicrophone() {
    const auto status = platform::desktopChecks::microphoneStatus();
    printIfAny(microphoneMessage(status.serverReachable, status.inputSourceCount));
}

}  // namespace talvex
