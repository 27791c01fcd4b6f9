// The clipboard for text the user pastes by hand; see platform/Clipboard.h.
#include "platform/ChildProcess.h"
#include "platform/Clipboard.h"
#include "platform/SessionType.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <iostream>

namespace talvex::platform::clipboard {
namespace {

// wl-copy (wl-clipboard) offers the text as a Wayland client: it reads the
// text from its standard input, forks a process that keeps serving it, and
// exits. Its output goes nowhere, so nothing waits on the serving process.
bool copyThroughWayland(const std::string& text) {
    QProcess process;
    QStringList environment;
    for (const std::string& entry : childEnvironment()) environment << QString::fromStdString(entry);
    process.setEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")});
    if (!process.waitForStarted(2000)) return false;  // not installed
    process.write(text.data(), static_cast<qint64>(text.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        std::cout << "[Clipboard] wl-copy did not finish; using the X11 clipboard" << std::endl;
        return false;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
    std::cout << "[Clipboard] wl-copy failed (status " << process.exitCode() << "); using the X11 clipboard"
              << std::endl;
    return false;
}

}  // namespace

void setTextForManualPaste(const std::string& text) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (isWaylandSession() && display && *display && copyThroughWayland(text)) return;
    setText(text);
}

}  // namespace talvex::platform::clipboard
