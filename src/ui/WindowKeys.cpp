/*
 * Holds one process-wide Settings action and gives each window its own close and Settings
 * shortcuts. installWindowKeys marks the window with a property, so a repeated call adds no
 * duplicate shortcuts. Ctrl+, goes through openSettingsFromKey, which runs the action later from
 * the event loop. Until setOpenSettingsAction has stored an action, Ctrl+, does nothing.
 */
#include "ui/WindowKeys.h"

#include "ui/StatusSymbols.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace talvex {

namespace {

// The function-local static is created on first use, so setting or calling it never depends on the
// order in which statics are initialised.
std::function<void()>& settingsAction() {
    static std::function<void()> action;
    return action;
}

}  // namespace

void setOpenSettingsAction(std::function<void()> action) { settingsAction() = std::move(action); }

void openSettingsFromKey() {
    // Later: the window that had the key may be the one Settings replaces.
    QTimer::singleShot(0, qApp, [] {
        if (settingsAction()) settingsAction()();
    });
}

void installWindowKeys(QWidget* window) {
    // Without this guard, a second call would add a second set of shortcuts to the same window.
    if (!window || window->property("talvexWindowKeys").toBool()) return;
    window->setProperty("talvexWindowKeys", true);
    window->setWindowIcon(applicationIcon());
    // Each shortcut is a child of the window, so it is deleted together with the window.
    const auto closeOn = [window](const QKeySequence& keys) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { window->close(); });
    };
    closeOn(QKeySequence(Qt::Key_Escape));
    closeOn(QKeySequence(Qt::CTRL | Qt::Key_W));
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
    settings->setContext(Qt::WindowShortcut);
    QObject::connect(settings, &QShortcut::activated, window, [] { openSettingsFromKey(); });
}

}  // namespace talvex
