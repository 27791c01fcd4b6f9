/*
 * Runs the test application as a child process and drives it over a line-based JSON protocol: one
 * compact command per line on its stdin, one JSON answer per line on its stdout. The constructor
 * waits for a "ready" line, then asks for the pid and counts the start as a success only if that
 * pid is positive. Every command goes through request, which writes a line and reads one reply
 * with readLine. readLine keeps any bytes beyond the first newline in buffer_ for the next call.
 * The event loop keeps running while the driver waits for a reply.
 */
#include "TestAppDriver.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>

namespace talvex::testing {

TestAppDriver::TestAppDriver(const QProcessEnvironment& extra, const QString& launcher) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The extra keys override the inherited session environment; every other variable is passed on
    // unchanged.
    env.insert(extra);
    process_->setProcessEnvironment(env);
    // stderr is kept apart from stdout, so stray diagnostics cannot break the JSON replies.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setReadChannel(QProcess::StandardOutput);
    if (launcher.isEmpty()) {
        process_->start(QStringLiteral(TALVEX_TEST_APP), {});
    } else {
        // A shell line that ends by exec-ing the application (keeps its pid).
        process_->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), launcher + QStringLiteral(" exec '") +
                                                                            QStringLiteral(TALVEX_TEST_APP) + "'"});
    }
    if (!process_->waitForStarted(5000)) return;
    auto ready = readLine(10000);
    // Gives up when no line containing "ready" arrives within 10 s; started_ then stays false.
    if (!ready || !ready->contains("ready")) return;
    const QJsonObject info = request({{"cmd", "pid"}});
    pid_ = info.value("pid").toInteger();
    started_ = pid_ > 0;
}

TestAppDriver::~TestAppDriver() {
    if (process_ && process_->state() == QProcess::Running) {
        // Asks the application to quit; it is killed if it has not exited after 2 s.
        process_->write("{\"cmd\":\"quit\"}\n");
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
}

std::optional<QByteArray> TestAppDriver::readLine(int timeoutMs) {
    std::optional<QByteArray> line;
    processEventsUntil(
        [&] {
            buffer_.append(process_->readAllStandardOutput());
            const int nl = buffer_.indexOf('\n');
            // With no complete line yet, waiting stops early only if the process has stopped
            // running. The result then stays empty.
            if (nl < 0) return process_->state() != QProcess::Running;
            line = buffer_.left(nl);
            // Bytes after the newline stay buffered for the next reply.
            buffer_.remove(0, nl + 1);
            return true;
        },
        timeoutMs);
    return line;
}

QJsonObject TestAppDriver::request(const QJsonObject& command, int timeoutMs) {
    // Compact JSON holds no newline, so each command is exactly one line.
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_->waitForBytesWritten(1000);
    auto line = readLine(timeoutMs);
    if (!line) return QJsonObject{{"ok", false}, {"error", "no answer"}};
    // A reply that is not valid JSON gives an empty object, so lookups on it return default
    // values.
    return QJsonDocument::fromJson(*line).object();
}

bool TestAppDriver::focus(const QString& field) {
    // Activation is the window manager's decision and takes a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QJsonObject r = request({{"cmd", "focus"}, {"field", field}});
        if (r.value("active").toBool() && r.value("focused").toBool()) {
            processEventsFor(50);
            return true;
        }
        processEventsFor(50);
    }
    return false;
}

QString TestAppDriver::text(const QString& field) { return request({{"cmd", "get"}, {"field", field}}).value("text").toString(); }

void TestAppDriver::setText(const QString& field, const QString& text) {
    request({{"cmd", "set"}, {"field", field}, {"text", text}});
}

void TestAppDriver::select(const QString& field, int start, int length) {
    request({{"cmd", "select"}, {"field", field}, {"start", start}, {"length", length}});
}

QJsonObject TestAppDriver::clipboard() { return request({{"cmd", "clipboard"}}); }

void TestAppDriver::setClipboard(const std::optional<QString>& text, bool image) {
    QJsonObject cmd{{"cmd", "setClipboard"}, {"image", image}};
    // Without text, the command carries only the image flag.
    if (text) cmd.insert("text", *text);
    request(cmd);
}

}  // namespace talvex::testing
