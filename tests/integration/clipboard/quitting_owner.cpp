// A program that leaves text on the clipboard and quits the way Talvex does:
// the hand-off to the clipboard manager, then _Exit (no Qt clean-up).
//
//   quitting_owner TEXT
//
// Prints "handed 1|0" and "handoff_ms N".
#include "platform/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    talvex::platform::clipboard::setText(argv[1]);
    // The write reaches the server before the quit, as in the running program.
    QElapsedTimer owned;
    owned.start();
    while (!QGuiApplication::clipboard()->ownsClipboard() && owned.elapsed() < 2000) QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    const bool handed = talvex::platform::clipboard::handOverToClipboardManager(1.0);
    std::printf("handed %d\nhandoff_ms %lld\n", handed ? 1 : 0, static_cast<long long>(timer.elapsed()));
    std::fflush(nullptr);
    std::_Exit(0);
}
