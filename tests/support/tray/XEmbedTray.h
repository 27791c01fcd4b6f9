#pragma once
// The XEmbed side of a tray test: find an application's icon docked in the X
// system tray, click it with XTest, and see its popup menu appear.
//
// The tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>. A tray may
// keep that selection on a hidden window of its own and put the docked icons
// into sockets inside its panel (trayer does), so an icon is found from the
// application's side instead: a viewable window of the process (_NET_WM_PID)
// or with the given WM_CLASS, not managed by the window manager itself (no
// WM_STATE; Qt even makes it override-redirect) but inside another program's
// managed window: the tray's panel.
#include <QString>

#include <optional>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace talvex::testing::tray {

struct DockedIcon {
    unsigned long window = 0;    // the application's icon window
    unsigned long embedder = 0;  // the managed top-level it sits in (the tray panel)
    QString embedderClass;       // WM_CLASS class of the embedder ("trayer")
    int x = 0, y = 0;            // on the root window
    int width = 0, height = 0;
};

struct PopupWindow {
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

class XEmbedTray {
public:
    XEmbedTray();  // opens $DISPLAY
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    // The owner of _NET_SYSTEM_TRAY_S<screen>, 0 when no tray runs.
    unsigned long trayManager() const;

    // The docked icon of process pid (pid 0: any process) whose WM_CLASS
    // instance or class equals wmClass (empty: any).
    std::optional<DockedIcon> findDockedIcon(long pid, const QString& wmClass = {}) const;
    std::optional<DockedIcon> waitForDockedIcon(long pid, const QString& wmClass, int timeoutMs) const;

    // Mapped override-redirect top-levels (menus, tooltips) of process pid (0: any).
    std::vector<PopupWindow> popups(long pid) const;
    // Waits for a popup of pid that is not among `before`.
    std::optional<PopupWindow> waitForNewPopup(long pid, const std::vector<PopupWindow>& before, int timeoutMs) const;

    // Moves the pointer to the middle of the icon and clicks (1 left, 2 middle, 3 right).
    bool click(const DockedIcon& icon, int button);
    // Presses and releases a key (X keysym name such as "Escape").
    bool key(const char* keysymName);

    QString lastError() const { return lastError_; }

private:
    ::_XDisplay* display_ = nullptr;
    mutable QString lastError_;
};

}  // namespace talvex::testing::tray
