// A text field in its own process for the HUD's focus tests. Prints
//   READY <window id>        once the window is shown,
//   ACTIVE <0|1>             when the window gains or loses activation,
//   FOCUS <0|1>              when the field gains or loses keyboard focus,
//   TEXT <text>              whenever the field's text changes,
// one line each, flushed at once.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Window : public QWidget {
public:
    Window() {
        setWindowTitle(QStringLiteral("HUD focus target"));
        auto* layout = new QVBoxLayout(this);
        field_ = new QLineEdit(this);
        layout->addWidget(field_);
        field_->installEventFilter(this);
        QObject::connect(field_, &QLineEdit::textChanged, [](const QString& t) { say(QStringLiteral("TEXT ") + t); });
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate) say(QStringLiteral("ACTIVE 1"));
        if (e->type() == QEvent::WindowDeactivate) say(QStringLiteral("ACTIVE 0"));
        return QWidget::event(e);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == field_ && e->type() == QEvent::FocusIn) say(QStringLiteral("FOCUS 1"));
        if (o == field_ && e->type() == QEvent::FocusOut) say(QStringLiteral("FOCUS 0"));
        return QWidget::eventFilter(o, e);
    }

private:
    QLineEdit* field_;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.setGeometry(100, 100, 400, 80);
    window.show();
    QTimer::singleShot(0, &window, [&] { say(QStringLiteral("READY ") + QString::number(window.winId())); });
    return app.exec();
}
