#include "platform/Clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

// Xlib defines macros (Bool, Status) that clash with Qt: include it after Qt.
#include "platform/linux/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace talvex::platform::clipboard {
namespace {

QClipboard* board() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QClipboard::Mode modeOf(Selection which) {
    return which == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
}

// Owner changes of CLIPBOARD and PRIMARY, counted from XFixes notices on
// Talvex's own connection. Reading a counter syncs with the server first, so
// a change the server has seen is always counted, whatever Qt's event loop has
// processed.
class OwnerWatch {
public:
    static OwnerWatch& shared() {
        static OwnerWatch watch;
        return watch;
    }

    std::uint64_t count(Selection which) {
        Display* d = x11::display();
        const auto i = static_cast<std::size_t>(which);
        if (!d || !ready_) return fallback_[i];
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != eventBase_ + XFixesSelectionNotify) continue;
            XFixesSelectionNotifyEvent notice;
            std::memcpy(&notice, &ev, sizeof notice);
            if (notice.selection == clipboardAtom_) ++count_[0];
            else if (notice.selection == XA_PRIMARY) ++count_[1];
        }
        return count_[i];
    }

    // Without XFixes, fall back to counting Talvex's own writes.
    void noteOwnWrite(Selection which) { ++fallback_[static_cast<std::size_t>(which)]; }

private:
    OwnerWatch() {
        Display* d = x11::display();
        int errorBase = 0;
        if (!d || !XFixesQueryExtension(d, &eventBase_, &errorBase)) return;
        clipboardAtom_ = x11::atom("CLIPBOARD");
        for (Atom selection : {clipboardAtom_, Atom(XA_PRIMARY)})
            XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        XSync(d, False);
        ready_ = true;
    }

    bool ready_ = false;
    int eventBase_ = 0;
    Atom clipboardAtom_ = None;
    std::array<std::uint64_t, 2> count_{};
    std::array<std::uint64_t, 2> fallback_{};
};

// Qt's own image key carries no bytes of its own; the image/* formats hold the image.
bool isQtInternal(const QString& format) {
    return format == QLatin1String("application/x-qt-image");
}

void publish(QMimeData* data, Selection which) {
    QClipboard* cb = board();
    if (!cb) {
        delete data;
        return;
    }
    OwnerWatch::shared();  // start watching before the first write
    cb->setMimeData(data, modeOf(which));
    OwnerWatch::shared().noteOwnWrite(which);
}

}  // namespace

Snapshot snapshot(Selection which) {
    Snapshot snap;
    QClipboard* cb = board();
    if (!cb) return snap;
    const QMimeData* data = cb->mimeData(modeOf(which));
    if (!data) return snap;
    for (const QString& format : data->formats()) {
        if (isQtInternal(format)) continue;
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        snap.formats.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return snap;
}

void restore(const Snapshot& snapshot, Selection which) {
    if (snapshot.empty()) {
        // Nobody owning the selection is an empty clipboard on X11. Owning it
        // first makes the release take effect whoever owns it now.
        publish(new QMimeData, which);
        if (QClipboard* cb = board()) cb->clear(modeOf(which));
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats)
        data->setData(QString::fromStdString(format), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    publish(data, which);
}

// Talvex owns an empty clipboard rather than releasing it: a clipboard
// manager would refill a released clipboard with its own copy at once.
void clear(Selection which) { publish(new QMimeData, which); }

void setText(const std::string& text, Selection which) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    publish(data, which);
}

std::optional<std::string> text(Selection which) {
    QClipboard* cb = board();
    if (!cb) return std::nullopt;
    const QMimeData* data = cb->mimeData(modeOf(which));
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

std::uint64_t changeCount(Selection which) { return OwnerWatch::shared().count(which); }

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return owner;
}

// Sees, on Qt's own connection, the manager's answer to the SAVE_TARGETS request.
class SaveTargetsAnswer : public QAbstractNativeEventFilter {
public:
    SaveTargetsAnswer(xcb_window_t requestor, xcb_atom_t managerSelection)
        : requestor_(requestor), managerSelection_(managerSelection) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
        if (notify->requestor != requestor_ || notify->selection != managerSelection_) return false;
        taken = notify->property != XCB_ATOM_NONE;
        if (onAnswer) onAnswer();
        return true;
    }
    bool taken = false;
    std::function<void()> onAnswer;

private:
    xcb_window_t requestor_;
    xcb_atom_t managerSelection_;
};

}  // namespace

bool handOverToClipboardManager(double timeoutSeconds) {
    QClipboard* cb = board();
    if (!cb || !cb->ownsClipboard()) return false;
    const QMimeData* data = cb->mimeData(QClipboard::Clipboard);
    if (!data || data->formats().isEmpty()) return false;  // an emptied clipboard is not worth keeping
    auto* x11App = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11App ? x11App->connection() : nullptr;
    if (!c) return false;
    const xcb_atom_t manager = internAtom(c, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = internAtom(c, "SAVE_TARGETS");
    const xcb_atom_t clipboardAtom = internAtom(c, "CLIPBOARD");
    const xcb_atom_t property = internAtom(c, "_TALVEX_SAVE_TARGETS");
    if (!manager || !saveTargets || !clipboardAtom || !property) return false;
    if (selectionOwner(c, manager) == XCB_WINDOW_NONE) return false;
    // Qt's clipboard window owns the selection and answers the manager's
    // requests for the data while the loop below runs.
    const xcb_window_t owner = selectionOwner(c, clipboardAtom);
    if (owner == XCB_WINDOW_NONE) return false;

    SaveTargetsAnswer answer(owner, manager);
    QCoreApplication::instance()->installNativeEventFilter(&answer);
    xcb_convert_selection(c, owner, manager, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    QEventLoop loop;
    answer.onAnswer = [&loop] { loop.quit(); };
    QTimer::singleShot(static_cast<int>(timeoutSeconds * 1000), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QCoreApplication::instance()->removeNativeEventFilter(&answer);
    return answer.taken;
}

}  // namespace talvex::platform::clipboard
