#pragma once
// Puts finished text at the cursor of the application the user works in:
// directly through the accessibility tree where the focused field allows it,
// otherwise through the clipboard and a synthetic paste, after which the
// previous clipboard contents are put back.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace talvex {

class PasteInjector {
public:
    // Main thread. Inserts `text` into the application of `targetPID` (the one
    // that had focus when the dictation began) or, without one, into the
    // focused application. Returns at once after the text was handed over; a
    // clipboard restore may still be pending (it runs on the main thread after
    // max(restoreDelayMs, 150) ms and needs no PasteInjector alive).
    void inject(const std::string& text, std::int64_t restoreDelayMs, std::optional<std::int32_t> targetPID);

    // Main thread. Posts one key press with the given modifier flags
    // (keyFlags) into the focused window, e.g. Return (36).
    static void simulateShortcut(std::uint16_t virtualKey, std::uint64_t flags);

    // Applications that always get the clipboard route (browsers).
    static const std::set<std::string>& browserBundleIDs();

    // Terminal emulators paste with Ctrl+Shift+V (Ctrl+V is a control
    // character there). Matched case-insensitively against the application
    // identifier and both WM_CLASS names.
    static bool isTerminalEmulator(std::string_view identifier, std::string_view wmInstance,
                                   std::string_view wmClass);

    // How long the clipboard restore waits: never less than 150 ms.
    static std::int64_t restoreWaitMs(std::int64_t restoreDelayMs);

    // Number of user-perceived characters of UTF-8 text.
    static std::size_t characterCount(std::string_view text);

private:
    bool injectViaAccessibility(const std::string& text);
    void pasteViaClipboard(const std::string& text, std::int64_t restoreDelayMs, bool terminal);
};

}  // namespace talvex
