#include "input/PasteInjector.h"

#include "core/UnicodeText.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/KeyPoster.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>

namespace talvex {
namespace {

void printLine(const std::string& line) { std::cout << line << std::endl; }

// The keys that paste: V with Control, plus Shift in terminal emulators.
constexpr std::uint16_t kKeyV = 9;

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

bool PasteInjector::isTerminalEmulator(std::string_view identifier, std::string_view wmInstance,
                                       std::string_view wmClass) {
    static const std::set<std::string> terminals = {
        "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "kgx", "org.gnome.console",
        "konsole", "org.kde.konsole", "xterm", "uxterm", "debian-xterm", "debian-uxterm", "alacritty",
        "org.alacritty.alacritty", "kitty", "foot", "footclient", "wezterm", "org.wezfurlong.wezterm",
        "tilix", "com.gexperts.tilix", "terminator", "xfce4-terminal", "urxvt", "rxvt-unicode", "rxvt",
        "st", "st-256color", "qterminal", "lxterminal", "mate-terminal",
    };
    for (std::string_view name : {identifier, wmInstance, wmClass})
        if (!name.empty() && terminals.count(asciiLowercased(name))) return true;
    return false;
}

std::int64_t PasteInjector::restoreWaitMs(std::int64_t restoreDelayMs) { return std::max<std::int64_t>(restoreDelayMs, 150); }

std::size_t PasteInjector::characterCount(std::string_view text) { return talvex::characterCount(text); }

void PasteInjector::simulateShortcut(std::uint16_t virtualKey, std::uint64_t flags) {
    platform::keys::postShortcut(virtualKey, flags);
}

void PasteInjector::inject(const std::string& text, std::int64_t restoreDelayMs, std::optional<std::int32_t> targetPID) {
    namespace ws = platform::workspace;
    // A target that has exited counts as no target.
    if (targetPID && !ws::isProcessRunning(*targetPID)) targetPID.reset();

    // 1. Bring the target forward.
    if (targetPID) {
        auto front = ws::activeWindow();
        if (!front || front->pid != targetPID) {
            if (ws::activateProcess(*targetPID)) QThread::msleep(60);
        }
    }

    // 2. Choose the route; browsers always paste.
    std::optional<ws::WindowInfo> window = targetPID ? ws::windowForProcess(*targetPID) : ws::activeWindow();
    std::optional<ws::ApplicationIdentity> identity;
    if (window) identity = ws::identifyApplication(*window);
    const bool terminal = identity && isTerminalEmulator(identity->identifier, window->wmInstance, window->wmClass);
    if (targetPID && identity && browserBundleIDs().count(identity->identifier)) {
        QThread::msleep(80);
        pasteViaClipboard(text, restoreDelayMs, terminal);
        return;
    }

    // 3. Direct insertion. Not into terminal emulators: their text is the
    // program's output, and typed input reaches the program only later.
    if (!terminal && injectViaAccessibility(text)) return;

    // 4. Clipboard route.
    pasteViaClipboard(text, restoreDelayMs, terminal);
}

bool PasteInjector::injectViaAccessibility(const std::string& text) {
    const auto result = platform::accessibility::insertText(text);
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
    return false;
}

void PasteInjector::pasteViaClipboard(const std::string& text, std::int64_t restoreDelayMs, bool terminal) {
    namespace cb = platform::clipboard;
    auto snapshot = std::make_shared<cb::Snapshot>(cb::snapshot());
    cb::clear();
    cb::setText(text);
    const std::uint64_t ownCount = cb::changeCount();
    simulateShortcut(kKeyV, keyFlags::control | (terminal ? keyFlags::shift : 0));

    QTimer::singleShot(static_cast<int>(restoreWaitMs(restoreDelayMs)), QCoreApplication::instance(), [snapshot, ownCount] {
        if (cb::changeCount() == ownCount) {
            cb::restore(*snapshot);  // an empty snapshot leaves the clipboard empty
        } else {
            printLine("[Inject] Clipboard changed during restore window — preserving newer content");
        }
    });
}

}  // namespace talvex
