#pragma once
// Synthetic keys on Wayland: one keyboard-only session of the desktop portal's
// RemoteDesktop interface, created on first use and kept while Talvex runs
// (the desktop shows its remote-control indicator meanwhile). Keys are sent as
// key symbols, so text needs no clipboard: characters not on the layout go as
// Unicode keysyms. Where the portal keeps consent (RemoteDesktop version 2 and
// later), its restore token is kept in the system keyring, so the consent
// dialog appears once ever instead of once per start.
//
// Threads: main thread only (it waits for the portal in a local event loop).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::wayland {

// The keysym that types one Unicode code point: Latin-1 characters are their
// own keysyms, newline and tab are Return and Tab, other characters are
// Unicode keysyms (0x1000000 + code point); 0 for other control characters.
std::uint32_t keysymForCodePoint(char32_t codePoint);

// The keysyms that type `text` (UTF-8; invalid bytes are skipped), in order.
std::vector<std::uint32_t> keysymsForText(std::string_view text);

class RemoteKeyboard {
public:
    static RemoteKeyboard& shared();

    // Opens the session unless one is open. False, with lastError() saying
    // why, when the portal is missing or the user refused.
    bool ensureSession();
    // Presses and releases each keysym in turn.
    bool typeKeysyms(const std::vector<std::uint32_t>& keysyms);
    // Modifiers (Shift, Control, Alt, Super from keyFlags) held around one key symbol.
    bool postShortcut(std::uint32_t keysym, std::uint64_t flags);

    [[nodiscard]] const std::string& lastError() const { return lastError_; }
    // Closes the session (the desktop's indicator goes away).
    void close();

private:
    bool send(std::uint32_t keysym, bool pressed);

    std::string session_;
    std::string lastError_;
    bool refused_ = false;  // asked once this run and refused: not asked again
};

}  // namespace talvex::wayland
