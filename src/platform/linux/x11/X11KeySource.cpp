#include "platform/linux/x11/X11KeySource.h"

#include "core/Threading.h"
#include "core/SteadyClock.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/x11/X11KeyTable.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace talvex {

std::unique_ptr<KeySource> makePlatformKeySource() { return std::make_unique<X11KeySource>(); }

namespace {

constexpr std::uint8_t kAccessError = 10;  // BadAccess: someone else holds the grab

unsigned int maskOfKeysyms(Display* display, std::initializer_list<KeySym> keysyms) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (code == 0) continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            for (KeySym wanted : keysyms)
                if (sym == wanted) mask |= 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

X11KeySource::~X11KeySource() { stop(); }

void X11KeySource::start(std::vector<KeyCombination> swallow, Handler handler) {
    if (display_) return;
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw VantorError::failedToCreateEventTap();

    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        // Raw events reach the root window during other clients' grabs only from XInput 2.1 on.
        teardown();
        throw VantorError::failedToCreateEventTap();
    }

    unsigned char maskBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(maskBits, XI_RawKeyPress);
    XISetMask(maskBits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(maskBits), maskBits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);

    altMask_ = maskOfKeysyms(display_, {XK_Alt_L, XK_Alt_R, XK_Meta_L});
    superMask_ = maskOfKeysyms(display_, {XK_Super_L, XK_Super_R});
    numLockMask_ = maskOfKeysyms(display_, {XK_Num_Lock});
    if (!altMask_) altMask_ = Mod1Mask;
    if (!superMask_) superMask_ = Mod4Mask;
    if (!numLockMask_) numLockMask_ = Mod2Mask;

    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) capsLocked_ = (state.locked_mods & LockMask) != 0;
    XSync(display_, False);

    try {
        grabCombinations(swallow);
    } catch (...) {
        teardown();
        throw;
    }

    if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
        teardown();
        throw VantorError::failedToCreateEventTap();
    }
    // Keys already held now (a modifier kept down while the listener restarts) are
    // known as down, so that their release is reported and flags stay right.
    char held[32] = {};
    XQueryKeymap(display_, held);
    for (int k = 0; k < 256; ++k) {
        keyDown_[k] = (held[k / 8] >> (k % 8)) & 1;
        downKeyCode_[k] = keyDown_[k] ? x11keys::keyCodeForKeysym(XkbKeycodeToKeysym(display_, k, 0, 0)) : 0;
    }
    delivery_ = std::make_shared<Delivery>();
    delivery_->handler = std::move(handler);
    thread_ = std::thread([this] { run(); });
}

void X11KeySource::grabCombinations(const std::vector<KeyCombination>& swallow) {
    if (swallow.empty()) return;
    int screen = 0;
    grabConnection_ = xcb_connect(DisplayString(display_), &screen);
    if (!grabConnection_ || xcb_connection_has_error(grabConnection_)) throw VantorError::failedToCreateEventTap();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(grabConnection_));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    grabRoot_ = it.data->root;

    // Caps Lock and Num Lock must not change whether the combination is taken.
    const unsigned int lockVariants[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
    for (const KeyCombination& combination : swallow) {
        const KeySym sym = x11keys::keysymForKeyCode(combination.keyCode);
        const KeyCode xKey = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (xKey == 0) {
            std::cout << "[Hotkey] KeyCode(" << combination.keyCode
                      << ") is not on this keyboard; it cannot be kept from other applications." << std::endl;
            continue;
        }
        const unsigned int mods = x11keys::modifierStateForFlags(combination.flags, altMask_, superMask_);
        for (unsigned int lock : lockVariants) {
            const auto modState = static_cast<std::uint16_t>(mods | lock);
            bool known = false;
            for (const auto& g : grabs_) known = known || (g.first == xKey && g.second == modState);
            if (known) continue;
            xcb_void_cookie_t cookie = xcb_grab_key_checked(grabConnection_, 0, grabRoot_, modState, xKey,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* err = xcb_request_check(grabConnection_, cookie)) {
                const bool busy = err->error_code == kAccessError;
                std::free(err);
                if (busy) throw KeyCombinationBusyError();
                throw VantorError::failedToCreateEventTap();
            }
            grabs_.emplace_back(static_cast<std::uint8_t>(xKey), modState);
        }
    }
}

void X11KeySource::stop() {
    if (!display_) return;
    if (delivery_) delivery_->active = false;
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakePipe_[1], &byte, 1);
        thread_.join();
    }
    teardown();
}

void X11KeySource::teardown() {
    if (delivery_) delivery_->active = false;
    delivery_.reset();
    if (grabConnection_) {
        for (const auto& [key, mods] : grabs_) xcb_ungrab_key(grabConnection_, key, grabRoot_, mods);
        xcb_flush(grabConnection_);
        xcb_disconnect(grabConnection_);
        grabConnection_ = nullptr;
    }
    grabs_.clear();
    for (int& fd : wakePipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
}

void X11KeySource::run() {
    const int xFd = ConnectionNumber(display_);
    const int grabFd = grabConnection_ ? xcb_get_file_descriptor(grabConnection_) : -1;
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handleXEvent(event);
        }
        // Key events of the grabbed combination come here; the raw events already told us.
        if (grabConnection_)
            while (xcb_generic_event_t* e = xcb_poll_for_event(grabConnection_)) std::free(e);

        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {xFd, POLLIN, 0}, {grabFd, POLLIN, 0}};
        const int count = grabFd >= 0 ? 3 : 2;
        if (poll(fds, count, -1) < 0) continue;
        if (fds[0].revents) return;
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) return;  // the X server went away
        if (count == 3 && (fds[2].revents & (POLLHUP | POLLERR)) != 0) return;
    }
}

void X11KeySource::handleXEvent(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) return;
    if (!XGetEventData(display_, &event.xcookie)) return;
    const int type = event.xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        handleRawKey(raw->detail, type == XI_RawKeyPress);
    }
    XFreeEventData(display_, &event.xcookie);
}

KeyFlags X11KeySource::currentFlags() const {
    KeyFlags flags = capsLocked_ ? keyFlags::capsLock : 0;
    for (int k = 0; k < 256; ++k)
        if (keyDown_[k]) flags |= modifierFlagForKeyCode(downKeyCode_[k]);
    return flags;
}

void X11KeySource::handleRawKey(int xKeyCode, bool press) {
    if (xKeyCode < 0 || xKeyCode > 255) return;
    // The program's own paste, copy and Return are not the user's keys.
    if (syntheticKeys::isPosting()) return;

    KeyEvent event;
    event.time = steadySeconds();
    if (press) {
        const bool repeat = keyDown_[xKeyCode];
        const int code = repeat ? downKeyCode_[xKeyCode]
                                : x11keys::keyCodeForKeysym(XkbKeycodeToKeysym(display_, xKeyCode, 0, 0));
        const bool modifier = x11keys::isModifierKeyCode(code);
        if (repeat && modifier) return;  // flags did not change
        keyDown_[xKeyCode] = true;
        downKeyCode_[xKeyCode] = code;
        if (code == keyCodes::capsLock) capsLocked_ = !capsLocked_;
        event.keyCode = code;
        event.type = modifier ? KeyEventType::flagsChanged : KeyEventType::keyDown;
    } else {
        if (!keyDown_[xKeyCode]) return;  // a duplicate release
        keyDown_[xKeyCode] = false;
        const int code = downKeyCode_[xKeyCode];
        event.keyCode = code;
        event.type = x11keys::isModifierKeyCode(code) ? KeyEventType::flagsChanged : KeyEventType::keyUp;
    }
    event.flags = currentFlags();

    std::shared_ptr<Delivery> delivery = delivery_;
    runOnMain([delivery, event]() {
        if (delivery->active) delivery->handler(event);
    });
}

}  // namespace talvex
