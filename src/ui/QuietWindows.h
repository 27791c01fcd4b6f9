#pragma once
// Windows Talvex opens on its own (a transcript ready, an update check's
// answer) appear without taking the keyboard focus: the user may be typing in
// another application at that moment, and keys meant for it must never press
// a button here. Windows the user asked for still come to the front.
#include <QString>

class QWidget;

namespace talvex {

// Main thread. Shows `window` not modal and without activating it.
void showWithoutTakingFocus(QWidget* window);

// The first `count` lines of `text` (blank lines skipped), each cut at a word
// to at most `maxCharacters` characters with "…" after a cut.
QString leadingLines(const QString& text, int count, int maxCharacters = 160);

}  // namespace talvex
