// The session's switch that makes applications expose their accessibility trees.
#include "platform/Accessibility.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>

namespace talvex::platform::accessibility {
namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";

}  // namespace

std::optional<bool> busEnabled() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusInterface props(kService, kPath, kProperties, bus);
    props.setTimeout(2000);
    QDBusReply<QDBusVariant> reply = props.call("Get", kStatus, "IsEnabled");
    if (!reply.isValid()) return std::nullopt;
    const QVariant v = reply.value().variant();
    if (!v.canConvert<bool>()) return std::nullopt;
    return v.toBool();
}

bool enableBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface props(kService, kPath, kProperties, bus);
    props.setTimeout(2000);
    QDBusMessage reply = props.call("Set", kStatus, "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
    if (reply.type() == QDBusMessage::ErrorMessage) return false;
    return busEnabled().value_or(false);
}

}  // namespace talvex::platform::accessibility
