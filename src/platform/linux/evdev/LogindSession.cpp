#include "platform/linux/evdev/LogindSession.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace talvex::evdev {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
}  // namespace

LogindSession::LogindSession(std::function<void(bool)> onChange, QDBusConnection bus)
    : onChange_(std::move(onChange)), bus_(std::move(bus)) {}

LogindSession::~LogindSession() {
    if (!sessionPath_.isEmpty())
        bus_.disconnect(kService, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

bool LogindSession::watch() {
    if (!bus_.isConnected()) return false;
    QDBusInterface manager(kService, kManagerPath, kManager, bus_);
    if (!manager.isValid()) return false;
    QDBusReply<QDBusObjectPath> reply = manager.call(QStringLiteral("GetSessionByPID"), uint(::getpid()));
    if (!reply.isValid()) return false;  // not inside a login session: nothing to follow
    sessionPath_ = reply.value().path();
    bus_.connect(kService, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    refresh();
    return true;
}

void LogindSession::propertiesChanged(const QString& interfaceName, const QVariantMap&, const QStringList&) {
    if (interfaceName == kSession) refresh();
}

void LogindSession::refresh() {
    auto read = [this](const char* name, bool fallback) {
        QDBusInterface properties(kService, sessionPath_, kProperties, bus_);
        QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kSession, QString::fromLatin1(name));
        return reply.isValid() ? reply.value().variant().toBool() : fallback;
    };
    const bool mayRead = read("Active", true) && !read("LockedHint", false);
    if (mayRead == mayRead_) return;
    mayRead_ = mayRead;
    if (onChange_) onChange_(mayRead);
}

}  // namespace talvex::evdev
