#pragma once
// Puts finished text at the cursor of the application the user works in:
// directly through the accessibility tree where the focused field allows it,
// otherwise through the clipboard and a synthetic paste, after which the
// previous clipboard contents are put back.
//
// Insertion classes, chosen by the target's application identifier and its
// WM_CLASS names:
// - Browsers (browserBundleIDs): always the clipboard and Ctrl+V, after 80 ms;
//   no accessibility write is tried.
// - Terminal emulators that paste the clipboard with Ctrl+Shift+V (Ctrl+V is a
//   control character there): gnome-terminal, kgx (GNOME Console), konsole,
//   alacritty, kitty, foot, wezterm, tilix, terminator, xfce4-terminal, st,
//   qterminal, lxterminal, mate-terminal. Never the accessibility route: their
//   text is the program's output, and typed input reaches the program later.
// - xterm, uxterm and urxvt (WM_CLASS XTerm, UXTerm, URxvt) paste the
//   clipboard on no key: they get the text in both the clipboard and the
//   primary selection and Shift+Insert (which pastes the primary selection, or
//   the clipboard where the user set it so); both selections are put back.
// - Everything else: the accessibility write where the focused field takes
//   it, else the clipboard and Ctrl+V.
//
// In a Wayland session the clipboard route cannot be trusted (the X11
// clipboard may not reach native applications, and a paste could insert what
// the user copied earlier), and the target cannot be brought forward. There
// the text goes by the accessibility write as above, else it is typed as key
// symbols through the desktop's remote keyboard (browsers and terminals always
// so); where neither is possible it is left on the clipboard, not restored,
// for the user to paste.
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
    // Returns how the text was handed over.
    enum class Outcome {
        inserted,            // written, typed or pasted into the application
        copiedForManualPaste,  // left on the clipboard: the user pastes it (Wayland without a remote keyboard)
    };
    Outcome inject(const std::string& text, std::int64_t restoreDelayMs, std::optional<std::int32_t> targetPID);

    // Main thread. Posts one key press with the given modifier flags
    // (keyFlags) into the focused window, e.g. Return (36).
    static void simulateShortcut(std::uint16_t virtualKey, std::uint64_t flags);

    // Applications that always get the clipboard route (browsers).
    static const std::set<std::string>& browserBundleIDs();

    // The keys that paste into an application, and what they paste.
    enum class PasteKeys {
        controlV,       // the clipboard
        controlShiftV,  // the clipboard, in a terminal emulator
        shiftInsert,    // the primary selection (xterm, urxvt): both selections get the text
    };

    // Matched case-insensitively against the application identifier and both
    // WM_CLASS names (see the classes above).
    static PasteKeys pasteKeysFor(std::string_view identifier, std::string_view wmInstance, std::string_view wmClass);

    // Whether the application is a terminal emulator (either terminal class).
    static bool isTerminalEmulator(std::string_view identifier, std::string_view wmInstance,
                                   std::string_view wmClass);

    // How long the clipboard restore waits: never less than 150 ms.
    static std::int64_t restoreWaitMs(std::int64_t restoreDelayMs);

    // Number of user-perceived characters of UTF-8 text.
    static std::size_t characterCount(std::string_view text);

private:
    Outcome injectOnWayland(const std::string& text);
    bool injectViaAccessibility(const std::string& text);
    void pasteViaClipboard(const std::string& text, std::int64_t restoreDelayMs, PasteKeys keys);
};

}  // namespace talvex
