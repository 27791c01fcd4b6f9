// talvex_tray_probe: the smallest tray program, for testing the tray test
// support. A QSystemTrayIcon (tooltip "Probe") with a context menu holding a
// disabled item, a checked item, an item with a shortcut, a submenu "Tools"
// with "Run", a submenu "Recent" filled when it opens, a separator and "Quit". A left click (activation "Trigger") pops
// the same menu up, as a tray whose icon is docked in an XEmbed tray must.
//
// Standard output, one line each: "shown" once the icon is shown,
// "activated <reason>",
// "menu shown", "clicked <item>". Quit exits 0.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QIcon probeIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2e, 0x7d, 0x32));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 18, 18);
    painter.end();
    return QIcon(pixmap);
}

const char* reasonName(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger: return "Trigger";
        case QSystemTrayIcon::Context: return "Context";
        case QSystemTrayIcon::DoubleClick: return "DoubleClick";
        case QSystemTrayIcon::MiddleClick: return "MiddleClick";
        default: return "Unknown";
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("talvex-tray-probe"));
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    QAction* disabled = menu.addAction(QStringLiteral("Disabled Item"));
    disabled->setEnabled(false);
    QAction* checked = menu.addAction(QStringLiteral("&Checked Item"));
    checked->setCheckable(true);
    checked->setChecked(true);
    QAction* paste = menu.addAction(QStringLiteral("Paste Plain"));
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    QMenu* tools = menu.addMenu(QStringLiteral("&Tools"));
    QAction* run = tools->addAction(QStringLiteral("Run"));
    // Filled only when it opens, as menus of changing entries are.
    QMenu* recent = menu.addMenu(QStringLiteral("Recent"));
    QObject::connect(recent, &QMenu::aboutToShow, [recent] {
        if (!recent->isEmpty()) return;
        QAction* entry = recent->addAction(QStringLiteral("Recent Entry"));
        QObject::connect(entry, &QAction::triggered, [] { say("clicked Recent Entry"); });
    });
    menu.addSeparator();
    QAction* quit = menu.addAction(QStringLiteral("&Quit"));

    for (QAction* action : {disabled, checked, paste, run})
        QObject::connect(action, &QAction::triggered, [action] { say("clicked " + action->text().remove(u'&')); });
    QObject::connect(quit, &QAction::triggered, [] {
        say("clicked Quit");
        QApplication::exit(0);
    });
    QObject::connect(&menu, &QMenu::aboutToShow, [] { say("menu shown"); });

    QSystemTrayIcon tray(probeIcon());
    tray.setToolTip(QStringLiteral("Probe"));
    tray.setContextMenu(&menu);
    QObject::connect(&tray, &QSystemTrayIcon::activated, [&menu](QSystemTrayIcon::ActivationReason reason) {
        say(QStringLiteral("activated ") + reasonName(reason));
        if (reason == QSystemTrayIcon::Trigger) menu.popup(QCursor::pos());
    });
    tray.show();
    say(QStringLiteral("shown"));
    return app.exec();
}
