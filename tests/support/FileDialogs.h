#pragma once
// Answering modal dialogs, Qt's own file dialogs among them, in desktop tests.
#include "EventLoop.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>

namespace talvex::testing {

// Answers the next visible modal dialog from inside its own event loop.
inline void whenModal(std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Chooses `file` in a file dialog and accepts it, as a user typing the full
// path into the name field and pressing Open would. The dialog lists folders
// in the background and may reset its name field when a listing arrives, so
// the name is typed and accepted in one go, and again until the dialog
// closes. A dialog that will not take the file within five seconds is
// rejected, so a test fails rather than waits.
inline void chooseFile(QFileDialog* dialog, const std::filesystem::path& file) {
    const QString wanted = QString::fromStdString(file.string());
    QPointer<QFileDialog> guard(dialog);  // a dialog deleted on close is gone after the accept
    const bool closed = processEventsUntil(
        [&] {
            if (!guard || !guard->isVisible()) return true;
            if (auto* name = guard->findChild<QLineEdit*>("fileNameEdit")) {
                name->setText(wanted);  // the widget dialog's own name field
            } else {
                guard->selectFile(wanted);
            }
            static_cast<QDialog*>(guard.data())->accept();
            processEventsFor(30);
            return !guard || !guard->isVisible();
        },
        5000);
    if (!closed && guard) static_cast<QDialog*>(guard.data())->reject();
}

}  // namespace talvex::testing
