#pragma once
// Runs tests/support/portal/portal_standin.py on the test session bus and
// drives it: Press/Release send the shortcut portal's Activated/Deactivated,
// keys() returns what was typed through its remote keyboard. Main thread.
#include "EventLoop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QStringList>

#include <string>
#include <vector>

namespace talvex::testing {

class PortalStandIn {
public:
    struct Key {
        std::string kind;  // "keysym" or "keycode"
        int value = 0;
        unsigned state = 0;  // 1 pressed, 0 released
    };

    // Starts the stand-in with these options (see the script); false when it
    // did not come up.
    bool start(const QStringList& options = {}) {
        process_.setProgram(QStringLiteral("/usr/bin/python3"));
        process_.setArguments(QStringList{QStringLiteral(TALVEX_SOURCE_DIR "/tests/support/portal/portal_standin.py")} +
                              options);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000)) return false;
        return processEventsUntil([this] { return process_.canReadLine() || process_.state() != QProcess::Running; },
                                  10000) &&
               process_.readLine().trimmed() == "ready";
    }

    ~PortalStandIn() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }

    unsigned press() { return call(QStringLiteral("Press")).toUInt(); }
    unsigned release() { return call(QStringLiteral("Release")).toUInt(); }
    // The desktop ends the shortcut sessions (Session.Closed), as when the user revokes them.
    unsigned endShortcutSessions() { return call(QStringLiteral("EndShortcutSessions")).toUInt(); }

    std::vector<Key> keys() {
        std::vector<Key> out;
        const QDBusArgument argument = call(QStringLiteral("Keys")).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString kind;
            int value = 0;
            uint state = 0;
            argument.beginStructure();
            argument >> kind >> value >> state;
            argument.endStructure();
            out.push_back({kind.toStdString(), value, state});
        }
        argument.endArray();
        return out;
    }

    // The preferred_trigger of each bound shortcut.
    QStringList boundTriggers() {
        QStringList out;
        const QDBusArgument argument = call(QStringLiteral("BoundShortcuts")).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id;
            QVariantMap properties;
            argument.beginStructure();
            argument >> id >> properties;
            argument.endStructure();
            out << properties.value(QStringLiteral("preferred_trigger")).toString();
        }
        argument.endArray();
        return out;
    }

    // remoteSessions, starts, restoreTokens, shortcutSessions.
    QVariantMap stats() {
        return qdbus_cast<QVariantMap>(call(QStringLiteral("Stats")));
    }

private:
    QVariant call(const QString& method) {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.talvex.PortalStandIn"), method));
        return reply.arguments().value(0);
    }

    QProcess process_;
};

}  // namespace talvex::testing
