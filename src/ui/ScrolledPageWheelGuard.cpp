#include "ui/ScrolledPageWheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace talvex {

namespace {

bool isValueControl(QWidget* w) {
    // A scroll bar is a slider too, but it is how the page scrolls.
    if (qobject_cast<QScrollBar*>(w)) return false;
    return qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w);
}

bool insideScrolledPage(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<const QScrollArea*>(p)) return true;
        if (p->isWindow()) return false;
    }
    return false;
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !isValueControl(w) || !insideScrolledPage(w)) return false;
        if (type == QEvent::Polish) {
            // The application hands the focus to a wheel-focus widget before
            // any filter sees the wheel, which would let the control take it.
            if ((w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (w->hasFocus()) return false;
        // Not taken here: the application passes the wheel on to the parents,
        // and the page scrolls.
        event->ignore();
        return true;
    }
};

}  // namespace

void guardWheelInScrolledPages() {
    static WheelGuard* guard = nullptr;
    if (guard || !qApp) return;
    guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
}

}  // namespace talvex
