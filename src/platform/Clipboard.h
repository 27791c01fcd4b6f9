#pragma once
// The desktop clipboard (X11 CLIPBOARD selection). Main thread only; needs a
// QGuiApplication.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvex::platform::clipboard {

// Every format the clipboard offered, with its raw bytes, in offered order.
struct Snapshot {
    std::vector<std::pair<std::string, std::string>> formats;  // MIME type, data
    [[nodiscard]] bool empty() const { return formats.empty(); }
};

// Deep copy of what the clipboard holds; formats whose data cannot be read
// are skipped.
Snapshot snapshot();

// Replaces the clipboard with the snapshot's formats; an empty snapshot
// leaves an empty clipboard that nobody owns.
void restore(const Snapshot& snapshot);

// Leaves an empty clipboard, owned by Talvex (so that a clipboard manager
// does not refill it).
void clear();

// Puts plain text (UTF-8) on the clipboard.
void setText(const std::string& text);

// The plain text on the clipboard, if any.
std::optional<std::string> text();

// Grows whenever the clipboard changes hands, Talvex's own writes included:
// equal values mean that nobody copied in between.
std::uint64_t changeCount();

}  // namespace talvex::platform::clipboard
