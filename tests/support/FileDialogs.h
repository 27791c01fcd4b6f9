#pragma once
// Answering Qt's own file dialogs in desktop tests.
#include "EventLoop.h"

#include <QDialog>
#include <QFileDialog>

#include <filesystem>

namespace talvex::testing {

// Selects `file` in a file dialog and accepts it. The dialog lists folders in
// the background and may reset its name field once a listing arrives (then an
// accept at once would find no name and keep the dialog open): the choice is
// made again until it holds.
inline void chooseFile(QFileDialog* dialog, const std::filesystem::path& file) {
    const QString wanted = QString::fromStdString(file.string());
    processEventsUntil(
        [&] {
            dialog->selectFile(wanted);
            processEventsFor(30);
            return dialog->selectedFiles().value(0) == wanted;
        },
        5000);
    static_cast<QDialog*>(dialog)->accept();
}

}  // namespace talvex::testing
