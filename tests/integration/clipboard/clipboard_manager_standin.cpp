// A desktop clipboard manager in miniature, for tests: owns CLIPBOARD_MANAGER
// and answers a SAVE_TARGETS request as ICCCM describes it — it asks the
// clipboard's owner for its TARGETS and its UTF8_STRING, answers the request,
// then owns CLIPBOARD itself and serves the saved text to anyone who asks.
//
//   clipboard_manager_standin READY_FILE [--never-answer]
//
// READY_FILE is created once CLIPBOARD_MANAGER is owned. With --never-answer
// a SAVE_TARGETS request is left without answer. Prints one line per event
// the test checks ("saved N bytes", "refused", "served").
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

Display* display = nullptr;
Window window = 0;
Atom clipboard, manager, saveTargets, targets, utf8, incoming;

// Reads queued events until one of `type` arrives, returning it in `out`, or false once timeoutMs
// has passed. Events of any other type read in the meantime are consumed and dropped.
bool waitForEvent(int type, XEvent& out, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // XPending is drained before polling because Xlib may already hold events in its own queue
        // that poll on the socket would never report.
        while (XPending(display) > 0) {
            XNextEvent(display, &out);
            if (out.type == type) return true;
        }
        // The remaining time is recomputed each round, so unrelated events cannot stretch the
        // wait. For example, with 2000 ms and unrelated events at 1500 ms, the next poll waits at
        // most 500 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

// The owner's data for `target`, or nothing.
bool fetch(Atom target, std::vector<unsigned char>& bytes, Atom& type) {
    // Asks the CLIPBOARD owner to convert to `target` and store the result in `incoming` on our
    // own window. The answer comes back as SelectionNotify.
    XConvertSelection(display, clipboard, target, incoming, window, CurrentTime);
    XFlush(display);
    XEvent event;
    // A reply whose property is None means the owner could not or would not convert. No reply
    // within 2 s counts the same.
    if (!waitForEvent(SelectionNotify, event, 2000) || event.xselection.property == None) return false;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Delete=True removes the property as it is read, so the next fetch into `incoming` starts
    // from nothing.
    if (XGetWindowProperty(display, window, incoming, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return false;
    // Xlib returns format-32 items as C longs, so each takes sizeof(long) bytes; format 8 and 16
    // take 1 and 2. For example, 3 atoms on a 64-bit build come to 24 bytes.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(data, data + count * unit);
    XFree(data);
    return true;
}

// Sends the SelectionNotify a requestor waits for. A property of None tells it the request was
// refused; otherwise it names the property that was filled in.
void answer(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes are 2 for a missing READY_FILE, 3 for no display and 4 when CLIPBOARD_MANAGER
    // could not be owned.
    if (argc < 2) return 2;
    const bool neverAnswer = argc > 2 && std::strcmp(argv[2], "--never-answer") == 0;
    display = XOpenDisplay(nullptr);
    if (!display) return 3;
    // A 1x1 window that is never mapped; it exists only to own selections and receive converted
    // data.
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    targets = XInternAtom(display, "TARGETS", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    incoming = XInternAtom(display, "_STANDIN_INCOMING", False);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    // XSetSelectionOwner reports no failure, so ownership is confirmed by reading it back.
    if (XGetSelectionOwner(display, manager) != window) return 4;
    // The ready file appears only after ownership is confirmed, so a test that waits for it can
    // count on the manager being in place.
    std::ofstream(argv[1]) << "ready\n";

    std::string saved;
    bool ownsClipboard = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent request = event.xselectionrequest;
        if (request.selection == manager && request.target == saveTargets) {
            // With --never-answer the requester gets no SelectionNotify at all and must rely on
            // its own timeout.
            if (neverAnswer) continue;
            std::vector<unsigned char> bytes;
            Atom type = None;
            bool offersText = false;
            // A TARGETS reply of any type other than ATOM leaves offersText false, which leads to
            // a refusal.
            if (fetch(targets, bytes, type) && type == XA_ATOM) {
                const auto* atoms = reinterpret_cast<const long*>(bytes.data());
                // Dividing by sizeof(long) matches the way fetch widened each format-32 item.
                for (std::size_t i = 0; i < bytes.size() / sizeof(long); ++i) offersText |= Atom(atoms[i]) == utf8;
            }
            // UTF8_STRING is fetched only when it was offered, and this second fetch overwrites
            // `bytes`. Either failure answers None and prints "refused".
            if (!offersText || !fetch(utf8, bytes, type)) {
                std::printf("refused\n");
                std::fflush(stdout);
                answer(request, None);
                continue;
            }
            saved.assign(bytes.begin(), bytes.end());
            // The request is answered as done before CLIPBOARD is claimed from the owner. The
            // claim is then read back so that serving happens only while this window really holds
            // it.
            answer(request, request.property);
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            ownsClipboard = XGetSelectionOwner(display, clipboard) == window;
            std::printf("saved %zu bytes\n", saved.size());
            std::fflush(stdout);
        } else if (request.selection == clipboard && ownsClipboard && request.target == targets) {
            // Format-32 data is handed to XChangeProperty as longs, matching what Xlib expects;
            // the 2 items are TARGETS and UTF8_STRING.
            const long offered[] = {static_cast<long>(targets), static_cast<long>(utf8)};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            answer(request, request.property);
        } else if (request.selection == clipboard && ownsClipboard && request.target == utf8) {
            // The saved text goes out in one property of format 8, with the item count equal to
            // its byte length.
            XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
            answer(request, request.property);
            std::printf("served\n");
            std::fflush(stdout);
        } else {
            // Anything else, such as other selections, other targets, or CLIPBOARD requests before
            // anything was saved, is refused.
            answer(request, None);
        }
    }
}
