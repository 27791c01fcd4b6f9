#include "platform/linux/x11/X11Connection.h"

#include <X11/Xlib.h>

namespace talvex::platform::x11 {
namespace {

Display* gDisplay = nullptr;
bool gTried = false;
int gErrorCount = 0;
int (*gPreviousHandler)(Display*, XErrorEvent*) = nullptr;

int trapHandler(Display* d, XErrorEvent* e) {
    if (d == gDisplay) {
        ++gErrorCount;
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(d, e) : 0;
}

}  // namespace

Display* display() {
    if (!gTried) {
        gTried = true;
        gDisplay = XOpenDisplay(nullptr);
    }
    return gDisplay;
}

Atom atom(const char* name) {
    Display* d = display();
    return d ? XInternAtom(d, name, False) : None;
}

ErrorTrap::ErrorTrap() {
    gErrorCount = 0;
    previous_ = XSetErrorHandler(trapHandler);
    if (previous_ != trapHandler) gPreviousHandler = previous_;
}

ErrorTrap::~ErrorTrap() {
    if (gDisplay) XSync(gDisplay, False);
    XSetErrorHandler(previous_);
}

bool ErrorTrap::failed() {
    if (gDisplay) XSync(gDisplay, False);
    return gErrorCount > 0;
}

}  // namespace talvex::platform::x11
