/*
 * Finds an application's docked tray icon and its popup windows through one Xlib connection opened
 * at construction, and injects clicks and keys with XTest. findDockedIcon walks every window below
 * the root depth first. It returns the first viewable, unmanaged window that passes the pid and
 * WM_CLASS filters and has an ancestor carrying WM_STATE. popups looks only at override-redirect
 * children of the root. The wait methods poll these lookups through waitUntil, and failures leave
 * a message in lastError_, which const methods may also set.
 */
#include "XEmbedTray.h"

#include "TrayClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <string>

namespace talvex::testing::tray {

namespace {

// Errors from windows that vanish while we walk the tree are expected.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// While alive, X errors go to ignoreErrors. The destructor calls XSync first so that errors from
// requests still in flight arrive under that handler, and only then restores the previous one.
class ErrorScope {
public:
    explicit ErrorScope(Display* d) : display_(d), previous_(XSetErrorHandler(ignoreErrors)) {}
    ~ErrorScope() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// Empty when the query fails or the window has no children; the list Xlib allocates is freed here.
std::vector<Window> childrenOf(Display* d, Window w) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) {
        out.assign(kids, kids + n);
        XFree(kids);
    }
    return out;
}

Window parentOf(Display* d, Window w) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    return parent;
}

// Yields a value only for exactly one 32-bit item, which Xlib hands back as a C long; a missing
// property or any other format gives nullopt.
std::optional<long> cardinal(Display* d, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> value;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
}

// Xlib reports type None for an absent property, so any existing property counts, whatever its
// value.
bool hasProperty(Display* d, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success &&
                       type != None;
    if (data) XFree(data);
    return found;
}

// Instance first, class second; both stay empty when the window has no WM_CLASS.
std::pair<QString, QString> wmClass(Display* d, Window w) {
    XClassHint hint{nullptr, nullptr};
    std::pair<QString, QString> out;
    if (XGetClassHint(d, w, &hint)) {
        out = {QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
               QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return out;
}

// Position on the root window and size, when the window is viewable.
std::optional<XWindowAttributes> viewable(Display* d, Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
    return attrs;
}

// Translates the window's own origin (0,0), so x and y are absolute however deeply the window is
// nested.
void rootPosition(Display* d, Window w, int& x, int& y) {
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
}

// Pre-order: each window is followed by its whole subtree, so parents always precede their
// descendants.
void collect(Display* d, Window w, std::vector<Window>& out) {
    for (Window c : childrenOf(d, w)) {
        out.push_back(c);
        collect(d, c, out);
    }
}

}  // namespace

// On failure display_ stays null and every other method returns early.
XEmbedTray::XEmbedTray() : display_(XOpenDisplay(nullptr)) {
    if (!display_) lastError_ = QStringLiteral("cannot open the X display $DISPLAY; run inside scripts/with-desktop.sh");
}

XEmbedTray::~XEmbedTray() {
    if (display_) XCloseDisplay(display_);
}

unsigned long XEmbedTray::trayManager() const {
    if (!display_) return 0;
    // With default screen 0 the name is _NET_SYSTEM_TRAY_S0; the owner is None (0) when no tray
    // holds it.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
    return XGetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False));
}

std::optional<DockedIcon> XEmbedTray::findDockedIcon(long pid, const QString& wantedClass) const {
    if (!display_) return std::nullopt;
    if (!trayManager()) {
        lastError_ = QStringLiteral("no system tray: nobody owns _NET_SYSTEM_TRAY_S%1").arg(DefaultScreen(display_));
        return std::nullopt;
    }
    // Windows may be destroyed between collect and the property reads, and their errors are
    // ignored.
    ErrorScope errors(display_);
    const Window root = DefaultRootWindow(display_);
    std::vector<Window> all;
    collect(display_, root, all);
    for (Window w : all) {
        // A window without _NET_WM_PID gives nullopt, which is unequal to any pid, so it is
        // skipped whenever a pid is given.
        if (pid != 0 && cardinal(display_, w, "_NET_WM_PID") != pid) continue;
        if (!wantedClass.isEmpty()) {
            const auto [instance, cls] = wmClass(display_, w);
            if (instance != wantedClass && cls != wantedClass) continue;
        }
        const auto attrs = viewable(display_, w);
        // Qt's icon window is override-redirect; it must not be a managed window.
        if (!attrs || hasProperty(display_, w, "WM_STATE")) continue;
        // Up to the root: the first managed window above is the embedder.
        Window embedder = 0;
        // Stops below the root. parentOf returning 0 on a failed query also ends the climb and
        // leaves embedder unset.
        for (Window up = parentOf(display_, w); up && up != root; up = parentOf(display_, up)) {
            if (hasProperty(display_, up, "WM_STATE")) {
                embedder = up;
                break;
            }
        }
        if (!embedder) continue;
        DockedIcon icon;
        icon.window = w;
        icon.embedder = embedder;
        icon.embedderClass = wmClass(display_, embedder).second;
        icon.width = attrs->width;
        icon.height = attrs->height;
        rootPosition(display_, w, icon.x, icon.y);
        return icon;
    }
    lastError_ = QStringLiteral("no window of process %1%2 is docked in the tray")
                     .arg(pid)
                     .arg(wantedClass.isEmpty() ? QString() : QStringLiteral(" with class ") + wantedClass);
    return std::nullopt;
}

std::optional<DockedIcon> XEmbedTray::waitForDockedIcon(long pid, const QString& wmClass, int timeoutMs) const {
    std::optional<DockedIcon> icon;
    // Each poll stores its lookup in icon, so the returned value is the last attempt's, and it is
    // empty if none succeeded.
    waitUntil([&] { return (icon = findDockedIcon(pid, wmClass)).has_value(); }, timeoutMs);
    return icon;
}

std::vector<PopupWindow> XEmbedTray::popups(long pid) const {
    std::vector<PopupWindow> out;
    if (!display_) return out;
    ErrorScope errors(display_);
    // Only direct children of the root are examined, so the attributes' x and y are already root
    // coordinates.
    for (Window w : childrenOf(display_, DefaultRootWindow(display_))) {
        const auto attrs = viewable(display_, w);
        if (!attrs || !attrs->override_redirect) continue;
        if (pid != 0 && cardinal(display_, w, "_NET_WM_PID") != pid) continue;
        out.push_back({w, attrs->x, attrs->y, attrs->width, attrs->height});
    }
    return out;
}

std::optional<PopupWindow> XEmbedTray::waitForNewPopup(long pid, const std::vector<PopupWindow>& before,
                                                       int timeoutMs) const {
    std::optional<PopupWindow> found;
    waitUntil(
        [&] {
            for (const PopupWindow& p : popups(pid)) {
                // Matched by window id alone, so an old popup that moved or resized still counts
                // as old.
                const bool old = std::any_of(before.begin(), before.end(),
                                             [&](const PopupWindow& b) { return b.window == p.window; });
                if (!old) {
                    found = p;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    if (!found) lastError_ = QStringLiteral("no new popup window of process %1 within %2 ms").arg(pid).arg(timeoutMs);
    return found;
}

bool XEmbedTray::click(const DockedIcon& icon, int button) {
    if (!display_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        lastError_ = QStringLiteral("the X server has no XTEST extension");
        return false;
    }
    // Uses integer halves: an icon at x 100 with width 24 is clicked at x 112.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), icon.x + icon.width / 2, icon.y + icon.height / 2,
                         CurrentTime);
    // The sync makes the pointer move before the press, so the press lands on the icon.
    XSync(display_, False);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    // The last argument is an XTest delay in milliseconds, so the release follows the press by 20
    // ms.
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, 20);
    XSync(display_, False);
    return true;
}

bool XEmbedTray::key(const char* keysymName) {
    if (!display_) return false;
    const KeySym sym = XStringToKeysym(keysymName);
    // Unknown names give NoSymbol, and a keysym missing from the keyboard map gives keycode 0;
    // both fail here.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (!code) {
        lastError_ = QStringLiteral("no key for keysym %1").arg(keysymName);
        return false;
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, 20);
    XSync(display_, False);
    return true;
}

}  // namespace talvex::testing::tray
