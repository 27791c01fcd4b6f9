#pragma once
// Starts the test application in its own process and talks to it over its
// standard input and output. While waiting for an answer it keeps this
// process's event loop running, because the application may be asking us for
// the clipboard we own.
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace talvex::testing {

class TestAppDriver {
public:
    // Starts the application with extra environment variables; waits until its
    // window is shown and managed by the window manager.
    explicit TestAppDriver(const QProcessEnvironment& extra = {}, const QString& launcher = {});
    ~TestAppDriver();

    [[nodiscard]] bool started() const { return started_; }
    qint64 pid() const { return pid_; }

    QJsonObject request(const QJsonObject& command, int timeoutMs = 5000);

    // Gives the field keyboard focus in an active window (the window manager
    // decides activation, so this waits for it).
    bool focus(const QString& field);
    QString text(const QString& field);
    void setText(const QString& field, const QString& text);
    void select(const QString& field, int start, int length);
    QJsonObject clipboard();
    void setClipboard(const std::optional<QString>& text, bool image);

private:
    std::unique_ptr<QProcess> process_;
    QByteArray buffer_;
    bool started_ = false;
    qint64 pid_ = 0;
    std::optional<QByteArray> readLine(int timeoutMs);
};

}  // namespace talvex::testing
