#include "platform/linux/evdev/LogindSession.h"

#include <QDBusMessage>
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
// logind answers at once; a hung bus must not hold the main thread for long.
constexpr int kCallTimeoutMs = 1000;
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
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
    call << uint(::getpid());
    // logind is absent (no such service), or this process is in no login session.
    QDBusReply<QDBusObjectPath> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) return false;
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
        QDBusMessage call = QDBusMessage::createMethodCall(kService, sessionPath_, kProperties, QStringLiteral("Get"));
        call << kSession << QString::fromLatin1(name);
        QDBusReply<QDBusVariant> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
        return reply.isValid() ? reply.value().variant().toBool() : fallback;
    };
    const bool mayRead = read("Active", true) && !read("LockedHint", false);
    if (mayRead == mayRead_) return;
    mayRead_ = mayRead;
    if (onChange_) onChange_(mayRead);
}

}  // namespace talvex::evdev
