/*
 * Carries finished text into the target application. inject takes the Wayland path at once. On X11
 * it raises the target process, identifies its window and chooses a route: the browser clipboard
 * route, an accessibility write, or the clipboard with a paste key that pasteKeysFor derives from
 * the identifier and WM_CLASS names. pasteViaClipboard saves each selection it overwrites, posts
 * the paste keys and schedules a main-thread restore. The restore puts back only the selections
 * that still hold the injected text.
 */
#include "input/PasteInjector.h"

#include "core/UnicodeText.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/KeyPoster.h"
#include "platform/SessionType.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <vector>

namespace talvex {
namespace {

void printLine(const std::string& line) { std::cout << line << std::endl; }

// Virtual key numbers handed to platform::keys::postShortcut for V and Insert.
constexpr std::uint16_t kKeyV = 9;
constexpr std::uint16_t kKeyInsert = 114;

// Empty names are skipped, so a window with no WM_CLASS cannot match. Each name is lowercased
// before the lookup, so only lowercase set entries can ever match.
bool matchesAny(const std::set<std::string>& names, std::initializer_list<std::string_view> candidates) {
    for (std::string_view name : candidates)
        if (!name.empty() && names.count(asciiLowercased(name))) return true;
    return false;
}

}  // namespace

const std::set<std::string>& PasteInjector::browserBundleIDs() {
    static const std::set<std::string> ids = {
        "com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.google.Chrome", "com.google.Chrome.beta",
        "com.google.Chrome.canary", "org.mozilla.firefox", "com.brave.Browser", "com.microsoft.edgemac",
        "com.operasoftware.Opera", "com.vivaldi.Vivaldi", "com.arc.app",
        // The same browsers as desktop-file IDs, Flatpak IDs and WM_CLASS names on Linux.
        "firefox", "firefox-esr", "google-chrome", "google-chrome-beta",
        "google-chrome-unstable", "chromium", "chromium-browser", "org.chromium.Chromium", "brave-browser",
        "brave-browser-beta", "microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev", "com.microsoft.Edge",
        "vivaldi-stable", "vivaldi", "opera", "com.opera.Opera", "librewolf", "io.gitlab.librewolf-community",
        "epiphany", "org.gnome.Epiphany", "falkon", "org.kde.falkon",
    };
    return ids;
}

PasteInjector::PasteKeys PasteInjector::pasteKeysFor(std::string_view identifier, std::string_view wmInstance,
                                                     std::string_view wmClass) {
    // Shift+Insert and the primary selection: xterm, uxterm, urxvt (and rxvt).
    static const std::set<std::string> primaryPasters = {
        "xterm", "uxterm", "debian-xterm", "debian-uxterm", "urxvt", "urxvtc", "rxvt-unicode", "rxvt",
    };
    // Ctrl+Shift+V and the clipboard.
    static const std::set<std::string> terminals = {
        "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "kgx", "org.gnome.console",
        "konsole", "org.kde.konsole", "alacritty", "org.alacritty.alacritty", "kitty", "foot", "footclient",
        "wezterm", "org.wezfurlong.wezterm", "tilix", "com.gexperts.tilix", "terminator", "xfce4-terminal",
        "st", "st-256color", "stterm", "qterminal", "lxterminal", "mate-terminal",
    };
    // The primary-selection class is checked first, so it wins if a name is in both sets. For
    // example, WM_CLASS "URxvt" lowercases to "urxvt" and yields shiftInsert.
    if (matchesAny(primaryPasters, {identifier, wmInstance, wmClass})) return PasteKeys::shiftInsert;
    if (matchesAny(terminals, {identifier, wmInstance, wmClass})) return PasteKeys::controlShiftV;
    return PasteKeys::controlV;
}

bool PasteInjector::isTerminalEmulator(std::string_view identifier, std::string_view wmInstance,
                                       std::string_view wmClass) {
    // Both terminal classes give a result other than controlV, so a name in either set counts.
    return pasteKeysFor(identifier, wmInstance, wmClass) != PasteKeys::controlV;
}

// For example, 50 gives 150, 400 gives 400, and a negative delay gives 150.
std::int64_t PasteInjector::restoreWaitMs(std::int64_t restoreDelayMs) { return std::max<std::int64_t>(restoreDelayMs, 150); }

std::size_t PasteInjector::characterCount(std::string_view text) { return talvex::characterCount(text); }

void PasteInjector::simulateShortcut(std::uint16_t virtualKey, std::uint64_t flags) {
    platform::keys::postShortcut(virtualKey, flags);
}

PasteInjector::Outcome PasteInjector::inject(const std::string& text, std::int64_t restoreDelayMs,
                                             std::optional<std::int32_t> targetPID) {
    namespace ws = platform::workspace;
    // Wayland is decided before targetPID is looked at; the Wayland path ignores the target
    // entirely.
    if (platform::isWaylandSession()) return injectOnWayland(text);
    // A target that has exited counts as no target.
    if (targetPID && !ws::isProcessRunning(*targetPID)) targetPID.reset();

    // 1. Bring the target forward.
    if (targetPID) {
        auto front = ws::activeWindow();
        // Activation is tried only when no window is in front or another process owns it. The 60
        // ms sleep blocks the main thread so the target can come forward before its window is
        // looked up. It is skipped when activation fails.
        if (!front || front->pid != targetPID) {
            if (ws::activateProcess(*targetPID)) QThread::msleep(60);
        }
    }

    // 2. Choose the route; browsers always paste.
    std::optional<ws::WindowInfo> window = targetPID ? ws::windowForProcess(*targetPID) : ws::activeWindow();
    std::optional<ws::ApplicationIdentity> identity;
    if (window) identity = ws::identifyApplication(*window);
    const PasteKeys keys =
        identity ? pasteKeysFor(identity->identifier, window->wmInstance, window->wmClass) : PasteKeys::controlV;
    // The browser route needs a live target PID. A focused browser reached without a target goes
    // on to the accessibility check instead.
    if (targetPID && identity && browserBundleIDs().count(identity->identifier)) {
        QThread::msleep(80);
        pasteViaClipboard(text, restoreDelayMs, keys);
        return Outcome::inserted;
    }

    // 3. Direct insertion. Not into terminal emulators: their text is the
    // program's output, and typed input reaches the program only later.
    if (keys == PasteKeys::controlV && injectViaAccessibility(text)) return Outcome::inserted;

    // 4. Clipboard route.
    pasteViaClipboard(text, restoreDelayMs, keys);
    // inserted here means only that the paste keys were posted; nothing checks that the text
    // arrived.
    return Outcome::inserted;
}

PasteInjector::Outcome PasteInjector::injectOnWayland(const std::string& text) {
    namespace ws = platform::workspace;
    // The focused application as the accessibility tree sees it; nothing is activated.
    const std::optional<ws::WindowInfo> window = ws::activeWindow();
    std::optional<ws::ApplicationIdentity> identity;
    if (window) identity = ws::identifyApplication(*window);
    // Browsers and both terminal classes skip the accessibility write and go straight to typing.
    const bool typeOnly = identity && (browserBundleIDs().count(identity->identifier) ||
                                       isTerminalEmulator(identity->identifier, window->wmInstance, window->wmClass));
    if (!typeOnly && injectViaAccessibility(text)) return Outcome::inserted;
    if (platform::keys::typeText(text)) {
        printLine("[Inject] Typed through the desktop's remote keyboard (" + std::to_string(characterCount(text)) +
                  " chars)");
        return Outcome::inserted;
    }
    // No restore is scheduled on this path, so the text stays on the clipboard for the user to
    // paste.
    platform::clipboard::setTextForManualPaste(text);
    printLine("[Inject] No way to type into this application — text left on the clipboard");
    return Outcome::copiedForManualPaste;
}

bool PasteInjector::injectViaAccessibility(const std::string& text) {
    const auto result = platform::accessibility::insertText(text);
    // Only written counts as success. unsupported falls through silently, and rejected logs the
    // error code before falling through.
    switch (result.status) {
        case platform::accessibility::WriteStatus::unsupported:
            return false;
        case platform::accessibility::WriteStatus::written:
            printLine("[Inject] AX direct insertion succeeded (" + std::to_string(characterCount(text)) + " chars)");
            return true;
        case platform::accessibility::WriteStatus::rejected:
            printLine("[Inject] AX returned " + std::to_string(result.errorCode) + " — falling back to clipboard");
            return false;
    }
    // Reached only for a status value outside the three enumerators.
    return false;
}

void PasteInjector::pasteViaClipboard(const std::string& text, std::int64_t restoreDelayMs, PasteKeys keys) {
    namespace cb = platform::clipboard;
    // Pairs a selection with its contents from before the write and with its change count right
    // after the write. The restore compares against that count.
    struct Held {
        cb::Selection which;
        cb::Snapshot snapshot;
        std::uint64_t ownCount = 0;
    };
    // Shift+Insert pastes the primary selection, or the clipboard where the
    // user told the terminal so: both hold the text.
    auto held = std::make_shared<std::vector<Held>>();
    held->push_back({cb::Selection::clipboard, cb::snapshot(cb::Selection::clipboard)});
    if (keys == PasteKeys::shiftInsert) held->push_back({cb::Selection::primary, cb::snapshot(cb::Selection::primary)});
    for (Held& h : *held) {
        cb::clear(h.which);
        cb::setText(text, h.which);
        // The count is read after setText, so any later write by another application makes it
        // differ.
        h.ownCount = cb::changeCount(h.which);
    }
    switch (keys) {
        case PasteKeys::controlV: simulateShortcut(kKeyV, keyFlags::control); break;
        case PasteKeys::controlShiftV: simulateShortcut(kKeyV, keyFlags::control | keyFlags::shift); break;
        case PasteKeys::shiftInsert: simulateShortcut(kKeyInsert, keyFlags::shift); break;
    }

    // The application instance is the context, so the restore runs on the main thread. For
    // example, restoreDelayMs 0 fires after 150 ms.
    QTimer::singleShot(static_cast<int>(restoreWaitMs(restoreDelayMs)), QCoreApplication::instance(), [held] {
        // Each selection is put back only while it still holds Talvex's text.
        bool newer = false;
        for (const Held& h : *held) {
            if (cb::changeCount(h.which) == h.ownCount) cb::restore(h.snapshot, h.which);  // empty stays empty
            else newer = true;
        }
        if (newer) printLine("[Inject] Clipboard changed during restore window — preserving newer content");
    });
}

}  // namespace talvex
