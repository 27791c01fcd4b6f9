#pragma once
// A real Wayland session on the test desktop: Debian's weston with its X11
// backend, nested in the headless X server (its headless backend has no
// keyboard seat, so nothing would ever get focus), with the kiosk shell, which
// gives each new window the keyboard focus. Its log goes to
// $XDG_RUNTIME_DIR/<socket>.log. Main thread.
#include "EventLoop.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace talvex::testing {

class NestedWeston {
public:
    // Starts weston on a socket of its own; false when it did not come up.
    bool start() {
        socket_ = QStringLiteral("talvex-wayland-%1").arg(QCoreApplication::applicationPid());
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) return false;
        process_.setProgram(QStringLiteral("weston"));
        process_.setArguments({QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                               QStringLiteral("--shell=kiosk-shell.so"), QStringLiteral("--idle-time=0"),
                               QStringLiteral("--socket=") + socket_,
                               QStringLiteral("--log=") + QDir(runtime).filePath(socket_ + QStringLiteral(".log"))});
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start();
        if (!process_.waitForStarted(5000)) return false;
        const QString path = QDir(runtime).filePath(socket_);
        return processEventsUntil([&] { return QFileInfo(path).exists() || process_.state() != QProcess::Running; },
                                  10000) &&
               process_.state() == QProcess::Running;
    }

    ~NestedWeston() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }

    // What a Qt application needs to run as a native client of this compositor.
    [[nodiscard]] QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        return env;
    }

private:
    QProcess process_;
    QString socket_;
};

}  // namespace talvex::testing
