#pragma once
// The desktop clipboard (X11 CLIPBOARD selection) and the primary selection
// (X11 PRIMARY: the text last selected anywhere, which some terminal emulators
// paste). Every function acts on the clipboard unless told otherwise. Main
// thread only; needs a QGuiApplication.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvex::platform::clipboard {

enum class Selection { clipboard, primary };

// Every format the clipboard offered, with its raw bytes, in offered order.
struct Snapshot {
    std::vector<std::pair<std::string, std::string>> formats;  // MIME type, data
    [[nodiscard]] bool empty() const { return formats.empty(); }
};

// Deep copy of what the clipboard holds; formats whose data cannot be read
// are skipped.
Snapshot snapshot(Selection which = Selection::clipboard);

// Replaces the clipboard with the snapshot's formats; an empty snapshot
// leaves an empty clipboard that nobody owns.
void restore(const Snapshot& snapshot, Selection which = Selection::clipboard);

// Leaves an empty clipboard, owned by Talvex (so that a clipboard manager
// does not refill it).
void clear(Selection which = Selection::clipboard);

// Puts plain text (UTF-8) on the clipboard.
void setText(const std::string& text, Selection which = Selection::clipboard);

// Leaves plain text (UTF-8) on the clipboard for the user to paste by hand,
// where nothing else could insert it. In a Wayland session it goes through the
// compositor's own clipboard (wl-copy) where that is installed, since an
// unfocused X11 client's clipboard may never reach Wayland applications; else
// as setText. Main thread.
void setTextForManualPaste(const std::string& text);

// The plain text on the clipboard, if any.
std::optional<std::string> text(Selection which = Selection::clipboard);

// Grows whenever the clipboard changes hands, Talvex's own writes included:
// equal values mean that nobody copied (or, for the primary selection,
// selected) in between. Each selection has its own count.
std::uint64_t changeCount(Selection which = Selection::clipboard);

// At quit: what Talvex owns on the clipboard is handed to the desktop's
// clipboard manager (the owner of CLIPBOARD_MANAGER, by its SAVE_TARGETS
// request), so that it stays pasteable once Talvex is gone. Waits at most
// `timeoutSeconds`, serving the manager's requests meanwhile. True when the
// manager took it; false when Talvex owns nothing there, there is no manager,
// it refused or did not answer in time. Main thread.
bool handOverToClipboardManager(double timeoutSeconds);

}  // namespace talvex::platform::clipboard
