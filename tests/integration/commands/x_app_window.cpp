// A stand-in application for the closing workflows: one top-level X window
// with the given WM_CLASS and _NET_WM_PID.
//   x_app_window INSTANCE CLASS [--ignore-close]
// Prints "READY <window id>" once the window manager lists it. A close request
// (WM_DELETE_WINDOW) ends it with status 0, unless --ignore-close is given: then
// it stays open, as an application with unsaved work that waits for the user.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool listedByWindowManager(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1 << 16, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            if (static_cast<Window>(items[i]) == w) found = true;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INSTANCE CLASS [--ignore-close]\n", argv[0]);
        return 2;
    }
    const bool ignoreClose = argc > 3 && std::strcmp(argv[3], "--ignore-close") == 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 200, 120, 0, 0, 0xffffff);
    std::string instance = argv[1], klass = argv[2];
    XClassHint hint{instance.data(), klass.data()};
    XSetClassHint(d, w, &hint);
    XStoreName(d, w, (klass + " window").c_str());
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &deleteWindow, 1);
    XMapWindow(d, w);
    XFlush(d);
    for (int i = 0; i < 200 && !listedByWindowManager(d, w); ++i) usleep(25 * 1000);
    std::printf("READY %lu\n", static_cast<unsigned long>(w));
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == deleteWindow) {
            std::printf("CLOSE REQUESTED\n");
            std::fflush(stdout);
            if (!ignoreClose) {
                XCloseDisplay(d);
                return 0;
            }
        }
    }
}
