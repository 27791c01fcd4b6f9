#include "platform/Clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

// Xlib defines macros (Bool, Status) that clash with Qt: include it after Qt.
#include "platform/linux/x11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace talvex::platform::clipboard {
namespace {

QClipboard* board() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Owner changes of CLIPBOARD, counted from XFixes notices on Talvex's own
// connection. Reading the counter syncs with the server first, so a copy the
// server has seen is always counted, whatever Qt's event loop has processed.
class OwnerWatch {
public:
    static OwnerWatch& shared() {
        static OwnerWatch watch;
        return watch;
    }

    std::uint64_t count() {
        Display* d = x11::display();
        if (!d || !ready_) return fallback_;
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == eventBase_ + XFixesSelectionNotify) ++count_;
        }
        return count_;
    }

    // Without XFixes, fall back to counting Talvex's own writes.
    void noteOwnWrite() { ++fallback_; }

private:
    OwnerWatch() {
        Display* d = x11::display();
        int errorBase = 0;
        if (!d || !XFixesQueryExtension(d, &eventBase_, &errorBase)) return;
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), x11::atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XSync(d, False);
        ready_ = true;
    }

    bool ready_ = false;
    int eventBase_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t fallback_ = 0;
};

// Qt's own image key carries no bytes of its own; the image/* formats hold the image.
bool isQtInternal(const QString& format) {
    return format == QLatin1String("application/x-qt-image");
}

void publish(QMimeData* data) {
    QClipboard* cb = board();
    if (!cb) {
        delete data;
        return;
    }
    OwnerWatch::shared();  // start watching before the first write
    cb->setMimeData(data, QClipboard::Clipboard);
    OwnerWatch::shared().noteOwnWrite();
}

}  // namespace

Snapshot snapshot() {
    Snapshot snap;
    QClipboard* cb = board();
    if (!cb) return snap;
    const QMimeData* data = cb->mimeData(QClipboard::Clipboard);
    if (!data) return snap;
    for (const QString& format : data->formats()) {
        if (isQtInternal(format)) continue;
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        snap.formats.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return snap;
}

void restore(const Snapshot& snapshot) {
    if (snapshot.empty()) {
        // Nobody owning the selection is an empty clipboard on X11. Owning it
        // first makes the release take effect whoever owns it now.
        publish(new QMimeData);
        if (QClipboard* cb = board()) cb->clear(QClipboard::Clipboard);
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats)
        data->setData(QString::fromStdString(format), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    publish(data);
}

// Talvex owns an empty clipboard rather than releasing it: a clipboard
// manager would refill a released clipboard with its own copy at once.
void clear() { publish(new QMimeData); }

void setText(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    publish(data);
}

std::optional<std::string> text() {
    QClipboard* cb = board();
    if (!cb) return std::nullopt;
    const QMimeData* data = cb->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

std::uint64_t changeCount() { return OwnerWatch::shared().count(); }

}  // namespace talvex::platform::clipboard
