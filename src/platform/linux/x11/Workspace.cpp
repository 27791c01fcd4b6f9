#include "platform/Workspace.h"

#include "platform/Accessibility.h"
#include "platform/SessionType.h"
#include "platform/linux/desktop/DesktopEntries.h"
#include "platform/linux/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/types.h>
#include <utility>
#include <vector>

extern char** environ;

namespace talvex::platform::workspace {
namespace {

using x11::atom;
using x11::display;

// Reads a window property; nothing when it is missing or of another type.
template <typename T>
std::vector<T> readProperty(Window w, Atom property, Atom type, int format) {
    std::vector<T> values;
    Display* d = display();
    if (!d || w == None || property == None) return values;
    x11::ErrorTrap trap;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &actualFormat,
                                          &count, &after, &data);
    if (status == Success && data && actualType == type && actualFormat == format) {
        if (format == 32) {
            // Xlib hands 32-bit items back as longs.
            const long* items = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<T>(items[i]));
        } else {
            const T* items = reinterpret_cast<const T*>(data);
            values.assign(items, items + count);
        }
    }
    if (data) XFree(data);
    return values;
}

std::optional<std::int32_t> windowPid(Window w) {
    auto v = readProperty<unsigned long>(w, atom("_NET_WM_PID"), XA_CARDINAL, 32);
    if (v.empty() || v[0] == 0) return std::nullopt;
    return static_cast<std::int32_t>(v[0]);
}

std::optional<std::string> windowTitle(Window w) {
    auto utf8 = readProperty<unsigned char>(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8);
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    Display* d = display();
    if (!d) return std::nullopt;
    x11::ErrorTrap trap;
    XTextProperty prop{};
    std::optional<std::string> title;
    if (XGetWMName(d, w, &prop) && prop.value) {
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && n > 0 && list) title = std::string(list[0]);
        if (list) XFreeStringList(list);
        XFree(prop.value);
    }
    return title;
}

WindowInfo describe(Window w) {
    WindowInfo info;
    info.windowId = w;
    info.pid = windowPid(w);
    info.title = windowTitle(w);
    for (unsigned long type : readProperty<unsigned long>(w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32))
        if (type == atom("_NET_WM_WINDOW_TYPE_DOCK") || type == atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
            info.isPanelOrDesktop = true;
    if (Display* d = display()) {
        x11::ErrorTrap trap;
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            if (hint.res_name) info.wmInstance = hint.res_name;
            if (hint.res_class) info.wmClass = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
    }
    return info;
}

std::map<std::string, std::string> ownEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string item(*e);
        if (auto eq = item.find('='); eq != std::string::npos) env.emplace(item.substr(0, eq), item.substr(eq + 1));
    }
    return env;
}

std::string currentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return "C";
}

}  // namespace

// On Wayland the window manager's active window is at best the last XWayland
// one; the accessibility tree knows the window the user works in.
static std::optional<WindowInfo> activeFrameWindow() {
    auto frame = accessibility::activeFrame();
    if (!frame) return std::nullopt;
    WindowInfo info;
    info.pid = frame->pid;
    info.wmInstance = frame->applicationName;
    info.wmClass = frame->applicationName;
    if (!frame->title.empty()) info.title = frame->title;
    return info;
}

std::optional<WindowInfo> activeWindow() {
    if (isWaylandSession()) return activeFrameWindow();
    Display* d = display();
    if (!d) return std::nullopt;
    auto active = readProperty<unsigned long>(DefaultRootWindow(d), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32);
    if (active.empty() || active[0] == None) return std::nullopt;
    return describe(static_cast<Window>(active[0]));
}

std::optional<WindowInfo> windowForProcess(std::int32_t pid) {
    if (isWaylandSession()) {
        auto active = activeFrameWindow();
        if (active && active->pid == pid) return active;
        return std::nullopt;
    }
    Display* d = display();
    if (!d || pid <= 0) return std::nullopt;
    // Stacking order, bottom to top: the last match is the most recent window.
    auto clients = readProperty<unsigned long>(DefaultRootWindow(d), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32);
    if (clients.empty())
        clients = readProperty<unsigned long>(DefaultRootWindow(d), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32);
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        const Window w = static_cast<Window>(*it);
        if (windowPid(w) == pid) return describe(w);
    }
    return std::nullopt;
}

std::vector<WindowInfo> clientWindows() {
    std::vector<WindowInfo> windows;
    Display* d = display();
    if (!d) return windows;
    for (unsigned long w : readProperty<unsigned long>(DefaultRootWindow(d), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32))
        windows.push_back(describe(static_cast<Window>(w)));
    return windows;
}

bool closeWindow(unsigned long windowId) {
    Display* d = display();
    if (!d || windowId == 0) return false;
    x11::ErrorTrap trap;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.send_event = True;
    ev.xclient.display = d;
    ev.xclient.window = static_cast<Window>(windowId);
    ev.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2;  // source: a pager-like tool acting for the user
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    return !trap.failed();
}

bool isProcessRunning(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool activateProcess(std::int32_t pid) {
    // Wayland clients cannot raise other clients' windows.
    if (isWaylandSession()) return false;
    Display* d = display();
    if (!d) return false;
    auto window = windowForProcess(pid);
    if (!window) return false;
    x11::ErrorTrap trap;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.display = d;
    ev.xclient.window = window->windowId;
    ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager-like tool acting for the user
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    return !trap.failed();
}

ApplicationIdentity identifyApplication(const WindowInfo& window) {
    // A process keeps its identity; reading every desktop file each time is wasteful.
    static std::map<std::pair<std::int32_t, std::string>, ApplicationIdentity> cache;
    const auto key = std::make_pair(window.pid.value_or(0), window.wmClass + "\n" + window.wmInstance);
    if (window.pid) {
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    desktop::ProcessFacts facts;
    facts.pid = window.pid.value_or(0);
    facts.wmInstance = window.wmInstance;
    facts.wmClass = window.wmClass;
    if (window.pid) {
        std::ifstream in("/proc/" + std::to_string(*window.pid) + "/environ", std::ios::binary);
        if (in) {
            std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            facts.environment = desktop::parseEnvironBlock(block);
        }
    }
    // Desktop files are looked up where this user's session looks for them.
    const auto dirs = desktop::applicationDirectories(ownEnvironment());
    const auto r = desktop::resolveApplication(facts, dirs, currentLocale());
    ApplicationIdentity identity{r.identifier, r.name};
    if (window.pid) {
        if (cache.size() > 256) cache.clear();
        cache[key] = identity;
    }
    return identity;
}

}  // namespace talvex::platform::workspace
