#include "platform/KeyPoster.h"

#include "platform/SessionType.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/wayland/RemoteKeyboard.h"
#include "platform/linux/x11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

namespace talvex::platform::keys {
namespace {

// Gap between posted keys, so that clients reading key state see each step.
constexpr unsigned long kKeyGapMs = 5;

bool hasXTest(Display* d) {
    static int cached = -1;
    if (cached < 0) {
        int ev = 0, err = 0, major = 0, minor = 0;
        cached = XTestQueryExtension(d, &ev, &err, &major, &minor) ? 1 : 0;
    }
    return cached == 1;
}

// A keycode with no keysyms at all, to borrow for a keysym the keymap lacks.
KeyCode spareKeycode(Display* d) {
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!map) return 0;
    KeyCode spare = 0;
    for (int code = maxCode; code >= minCode && !spare; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            if (map[(code - minCode) * perCode + i] != NoSymbol) empty = false;
        if (empty) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    return spare;
}

struct Key {
    KeyCode code = 0;
    bool borrowed = false;
};

Key keyFor(Display* d, KeySym sym) {
    Key k;
    k.code = XKeysymToKeycode(d, sym);
    if (k.code) return k;
    k.code = spareKeycode(d);
    if (!k.code) return k;
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, k.code, 2, syms, 1);
    XSync(d, False);
    k.borrowed = true;
    return k;
}

void giveBack(Display* d, const Key& k) {
    if (!k.borrowed) return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, k.code, 2, none, 1);
    XSync(d, False);
}

}  // namespace

bool typeText(std::string_view text) {
    if (!platform::isWaylandSession()) return false;
    return wayland::RemoteKeyboard::shared().typeKeysyms(wayland::keysymsForText(text));
}

bool prepareTyping() {
    if (!platform::isWaylandSession()) return false;
    auto& keyboard = wayland::RemoteKeyboard::shared();
    if (keyboard.ensureSession()) return true;
    std::cout << "[Keys] " << keyboard.lastError() << std::endl;
    return false;
}

bool postShortcut(std::uint16_t keyCode, std::uint64_t flags) {
    if (platform::isWaylandSession()) {
        // XTest keys reach only XWayland windows; the remote keyboard reaches all.
        const auto waylandSym = keysymForKeyCode(keyCode);
        if (!waylandSym) return false;
        if (wayland::RemoteKeyboard::shared().postShortcut(static_cast<std::uint32_t>(*waylandSym), flags)) return true;
    }
    Display* d = x11::display();
    if (!d || !hasXTest(d)) return false;
    auto sym = keysymForKeyCode(keyCode);
    if (!sym) return false;

    std::vector<KeySym> modifierSyms;
    if (flags & keyFlags::control) modifierSyms.push_back(XK_Control_L);
    if (flags & keyFlags::shift) modifierSyms.push_back(XK_Shift_L);
    if (flags & keyFlags::option) modifierSyms.push_back(XK_Alt_L);
    if (flags & keyFlags::command) modifierSyms.push_back(XK_Super_L);

    syntheticKeys::Scope marker;
    x11::ErrorTrap trap;
    std::vector<Key> modifiers;
    for (KeySym m : modifierSyms) {
        Key k = keyFor(d, m);
        if (k.code) modifiers.push_back(k);
    }
    Key main = keyFor(d, *sym);
    if (!main.code) {
        for (const auto& m : modifiers) giveBack(d, m);
        return false;
    }
    // The server spaces the events by kKeyGapMs; we wait once for all of them.
    unsigned long delay = 0;
    for (const auto& m : modifiers) {
        XTestFakeKeyEvent(d, m.code, True, delay);
        delay = kKeyGapMs;
    }
    XTestFakeKeyEvent(d, main.code, True, delay);
    XTestFakeKeyEvent(d, main.code, False, kKeyGapMs);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(d, it->code, False, kKeyGapMs);
    XSync(d, False);
    if (main.borrowed || std::any_of(modifiers.begin(), modifiers.end(), [](const Key& k) { return k.borrowed; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the client read the borrowed mapping
    giveBack(d, main);
    for (const auto& m : modifiers) giveBack(d, m);
    return !trap.failed();
}

}  // namespace talvex::platform::keys
