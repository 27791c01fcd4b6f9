// A small desktop application for tests: a line edit, a password field, a
// line edit that holds at most 10 characters and a multi-line editor in one
// window. Tests drive it with one JSON command per
// line on standard input and read one JSON answer per line on standard output:
//   {"cmd":"focus","field":"line"}                -> {"ok":true,"active":true}
//   {"cmd":"get","field":"editor"}                -> {"ok":true,"text":"..."}
//   {"cmd":"set","field":"line","text":"..."}     -> {"ok":true}
//   {"cmd":"select","field":"line","start":0,"length":5}
//   {"cmd":"setClipboard","text":"...","image":true}
//   {"cmd":"clipboard"}  -> {"ok":true,"text":..,"hasText":..,"formats":[..],"imageWidth":..,"imageColor":"#rrggbb"}
//   {"cmd":"pid"}        -> {"ok":true,"pid":123,"title":"..."}
//   {"cmd":"quit"}
// It prints {"ready":true,...} once its window is shown.
// With TALVEX_TEST_APP_TERMINAL=1 its keys behave as in a terminal emulator:
// Ctrl+V and Ctrl+C type "^V" and "^C", Ctrl+Shift+V pastes, Ctrl+Shift+C copies.
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFormLayout>
#include <QImage>
#include <QKeyEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

// An event filter that makes the widgets it watches behave like a terminal: with Control held, V
// and C are typed as the text "^V" and "^C", and with Control and Shift held they paste and copy
// instead. Every other key, and any key on a widget that is neither a QLineEdit nor a
// QPlainTextEdit, passes on untouched.
class TerminalKeys : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each matching key reaches the filter twice, first as ShortcutOverride and then as
        // KeyPress. The override is accepted, so the same key then arrives here as a KeyPress
        // rather than firing the widget's own shortcut.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Only Control and Shift are kept, so other modifiers held along with them do not stop a
        // match. For example, Ctrl+Alt+V leaves mods at Control and still types "^V".
        const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
        if (!(mods & Qt::ControlModifier) || (key->key() != Qt::Key_V && key->key() != Qt::Key_C)) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // keep the standard shortcuts from acting
            return true;
        }
        // Shift picks between the two behaviours. Without it, the caret-letter text is inserted;
        // with it, a real clipboard paste or copy takes place.
        const bool shifted = mods & Qt::ShiftModifier;
        if (auto* e = qobject_cast<QLineEdit*>(watched)) {
            if (!shifted) e->insert(key->key() == Qt::Key_V ? "^V" : "^C");
            else if (key->key() == Qt::Key_V) e->paste();
            else e->copy();
            return true;
        }
        if (auto* p = qobject_cast<QPlainTextEdit*>(watched)) {
            if (!shifted) p->insertPlainText(key->key() == Qt::Key_V ? "^V" : "^C");
            else if (key->key() == Qt::Key_V) p->paste();
            else p->copy();
            return true;
        }
        return false;
    }
};

// Holds the four fields and serves the command protocol. A socket notifier on standard input calls
// readInput, which cuts complete lines and passes each parsed object to handle, which writes one
// reply line for every non-blank input line.
class TestWindow : public QWidget {
public:
    TestWindow() {
        setWindowTitle(QStringLiteral("Talvex Test App — Notizen ✓"));
        line_ = new QLineEdit(this);
        line_->setAccessibleName(QStringLiteral("Line"));
        password_ = new QLineEdit(this);
        password_->setEchoMode(QLineEdit::Password);
        password_->setAccessibleName(QStringLiteral("Secret"));
        limited_ = new QLineEdit(this);
        limited_->setMaxLength(10);
        limited_->setAccessibleName(QStringLiteral("Limited"));
        editor_ = new QPlainTextEdit(this);
        editor_->setAccessibleName(QStringLiteral("Editor"));
        auto* form = new QFormLayout(this);
        form->addRow(QStringLiteral("Line"), line_);
        form->addRow(QStringLiteral("Secret"), password_);
        form->addRow(QStringLiteral("Limited"), limited_);
        form->addRow(QStringLiteral("Editor"), editor_);
        resize(640, 400);
        // Only the value 1 enables terminal keys. The password field never gets the filter, so
        // Ctrl+V pastes there in the ordinary way.
        if (qEnvironmentVariableIntValue("TALVEX_TEST_APP_TERMINAL") == 1) {
            auto* keys = new TerminalKeys;
            keys->setParent(this);
            for (QWidget* w : {static_cast<QWidget*>(line_), static_cast<QWidget*>(limited_), static_cast<QWidget*>(editor_)})
                w->installEventFilter(keys);
        }

        // Standard input is watched through the Qt event loop, so commands run on the GUI thread
        // between other events and the window stays responsive while no command is pending.
        notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readInput(); });
    }

private:
    // Maps the protocol's field names to widgets. An unknown or missing name gives nullptr, which
    // sends focus, get, set and select into the error reply.
    QWidget* field(const QString& name) {
        if (name == QLatin1String("line")) return line_;
        if (name == QLatin1String("password")) return password_;
        if (name == QLatin1String("limited")) return limited_;
        if (name == QLatin1String("editor")) return editor_;
        return nullptr;
    }

    // Any widget that is neither kind of editor yields an empty string.
    QString textOf(QWidget* w) {
        if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
        if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
        return {};
    }

    // One read may return part of a line, several lines, or both. For example, reading
    // `{"cmd":"pid"}\n{"cmd":"ge` handles pid and keeps `{"cmd":"ge` in pending_ until its newline
    // arrives.
    void readInput() {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // Zero means standard input reached end of file and a negative value means the read
        // failed; either way the application ends.
        if (n <= 0) {
            QApplication::quit();  // the test went away
            return;
        }
        pending_.append(buf, static_cast<int>(n));
        int nl;
        while ((nl = pending_.indexOf('\n')) >= 0) {
            const QByteArray lineBytes = pending_.left(nl);
            pending_.remove(0, nl + 1);
            // Blank lines get no reply. A line that is not a JSON object parses to an empty
            // object, whose empty cmd ends in the error reply.
            if (!lineBytes.trimmed().isEmpty()) handle(QJsonDocument::fromJson(lineBytes).object());
        }
    }

    // Compact JSON holds no newlines, so each reply is exactly one line. The flush hands it to the
    // test at once instead of when the buffer fills.
    static void reply(const QJsonObject& o) {
        const QByteArray out = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        std::fflush(stdout);
    }

    void handle(const QJsonObject& req) {
        const QString cmd = req.value(QLatin1String("cmd")).toString();
        QWidget* w = field(req.value(QLatin1String("field")).toString());
        QJsonObject out{{"ok", true}};
        // The window is raised and activated before the field is focused. The reply reports
        // whether activation and focus actually took effect, which can be false while ok is still
        // true.
        if (cmd == QLatin1String("focus") && w) {
            raise();
            activateWindow();
            w->setFocus(Qt::OtherFocusReason);
            out.insert("active", isActiveWindow());
            out.insert("focused", w->hasFocus());
        } else if (cmd == QLatin1String("get") && w) {
            out.insert("text", textOf(w));
        } else if (cmd == QLatin1String("set") && w) {
            const QString t = req.value(QLatin1String("text")).toString();
            // On the limited field, setText keeps only the first 10 characters, so a following get
            // returns the shortened text.
            if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
            if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
                p->setPlainText(t);
                // The cursor goes to the end so that keys typed afterwards append to the text that
                // was set.
                p->moveCursor(QTextCursor::End);
            }
        } else if (cmd == QLatin1String("select") && w) {
            const int start = req.value(QLatin1String("start")).toInt();
            const int length = req.value(QLatin1String("length")).toInt();
            if (auto* e = qobject_cast<QLineEdit*>(w)) e->setSelection(start, length);
            if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
                QTextCursor c = p->textCursor();
                c.setPosition(start);
                // The anchor stays at start, so start 0 with length 5 selects the first five
                // characters, as setSelection does for a line edit.
                c.setPosition(start + length, QTextCursor::KeepAnchor);
                p->setTextCursor(c);
            }
        } else if (cmd == QLatin1String("setClipboard")) {
            // The clipboard takes ownership of this QMimeData. Text is set only when the key is
            // present, so "text":"" still adds a text format while leaving the key out adds none.
            auto* data = new QMimeData;
            if (req.contains(QLatin1String("text"))) data->setText(req.value(QLatin1String("text")).toString());
            if (req.value(QLatin1String("image")).toBool()) {
                // A small image filled with one colour, so the clipboard command can report its
                // width, height and the colour of the top-left pixel for comparison.
                QImage img(8, 6, QImage::Format_RGB32);
                img.fill(QColor(QStringLiteral("#c83214")));
                data->setImageData(img);
            }
            QApplication::clipboard()->setMimeData(data);
        } else if (cmd == QLatin1String("clipboard")) {
            // This can be null, in which case the reply carries only ok and an empty formats list.
            const QMimeData* data = QApplication::clipboard()->mimeData();
            QJsonArray formats;
            if (data) {
                for (const QString& f : data->formats()) formats.append(f);
                out.insert("hasText", data->hasText());
                out.insert("text", data->text());
                if (data->hasImage()) {
                    const QImage img = qvariant_cast<QImage>(data->imageData());
                    out.insert("imageWidth", img.width());
                    out.insert("imageHeight", img.height());
                    // A null image reports width and height 0 and no colour.
                    if (!img.isNull()) out.insert("imageColor", QColor(img.pixel(0, 0)).name());
                }
            }
            out.insert("formats", formats);
        } else if (cmd == QLatin1String("pid")) {
            out.insert("pid", static_cast<qint64>(QCoreApplication::applicationPid()));
            out.insert("title", windowTitle());
        } else if (cmd == QLatin1String("quit")) {
            // Quit replies here because the return skips the shared reply below. quit() takes
            // effect only once control goes back to the event loop, by which time the line has
            // already been flushed.
            reply(out);
            QApplication::quit();
            return;
        } else {
            // The whole answer is replaced, which also covers a known command whose field is
            // missing.
            out = QJsonObject{{"ok", false}, {"error", QStringLiteral("unknown command or field: ") + cmd}};
        }
        reply(out);
    }

    QLineEdit* line_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* limited_ = nullptr;  // holds at most 10 characters
    QPlainTextEdit* editor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    // Bytes read from standard input that do not yet end in a newline.
    QByteArray pending_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("talvex-test-app"));
    TestWindow window;
    window.show();
    // A zero-delay timer fires only once app.exec() runs the event loop, so "ready" is printed
    // after the window has been shown and commands can be served.
    QTimer::singleShot(0, &window, [] {
        std::fputs("{\"ready\":true}\n", stdout);
        std::fflush(stdout);
    });
    return app.exec();
}
