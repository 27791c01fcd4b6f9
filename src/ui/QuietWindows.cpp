#include "ui/QuietWindows.h"

#include <QStringList>
#include <QWidget>

namespace talvex {

void showWithoutTakingFocus(QWidget* window) {
    window->setWindowModality(Qt::NonModal);
    // Qt then neither activates the window nor lets the window manager give it
    // the focus (a user time of 0 on X11).
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
}

QString leadingLines(const QString& text, int count, int maxCharacters) {
    QStringList kept;
    for (const QString& raw : text.split('\n')) {
        if (static_cast<int>(kept.size()) >= count) break;
        QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (line.size() > maxCharacters) {
            qsizetype cut = line.lastIndexOf(' ', maxCharacters);
            if (cut <= 0) {
                cut = maxCharacters;
                // Never between the two halves of a surrogate pair.
                if (line.at(cut - 1).isHighSurrogate()) --cut;
            }
            line = line.left(cut).trimmed() + QStringLiteral("\u2026");
        }
        kept.push_back(line);
    }
    return kept.join('\n');
}

}  // namespace talvex
