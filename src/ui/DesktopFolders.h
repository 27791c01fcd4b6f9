#pragma once
// Where open and save dialogs start: the user's Documents folder when it
// exists, else the home folder (never the folder of the last recording).
#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace talvex {

inline QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

}  // namespace talvex
