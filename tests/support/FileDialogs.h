#pragma once
// Answering modal dialogs, Qt's own file dialogs among them, in desktop tests.
#include "EventLoop.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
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

// Selects `file` in a file dialog and accepts it. The dialog lists folders in
// the background and may reset its name field once a listing arrives; an
// accept that then finds no name keeps the dialog open. So the choice and the
// accept are repeated until the dialog closes. A dialog that will not take the
// file within five seconds is rejected, so a test fails rather than waits.
inline void chooseFile(QFileDialog* dialog, const std::filesystem::path& file) {
    const QString wanted = QString::fromStdString(file.string());
    const bool closed = processEventsUntil(
        [&] {
            if (!dialog->isVisible()) return true;
            dialog->selectFile(wanted);
            processEventsFor(30);
            if (dialog->selectedFiles().value(0) == wanted) static_cast<QDialog*>(dialog)->accept();
            return !dialog->isVisible();
        },
        5000);
    if (!closed) static_cast<QDialog*>(dialog)->reject();
}

}  // namespace talvex::testing
