#include "platform/Clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <array>
#include <cstring>

// Xlib defines macros (Bool, Status) that clash with Qt: include it after Qt.
#include "platform/linux/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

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

}  // namespace talvex::platform::clipboard
