// The session's switch that makes applications expose their accessibility trees.
#include "platform/Accessibility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>

namespace talvex::platform::accessibility {
namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";

// A plain method call on the properties interface: no introspection round
// trip (QDBusInterface would make one and cache its result for ever), and
// the status is polled while the onboarding window shows it.
QDBusMessage propertiesCall(const QDBusConnection& bus, const char* method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, 2000);
}

}  // namespace

std::optional<bool> busEnabled() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusReply<QDBusVariant> reply = propertiesCall(bus, "Get", {kStatus, "IsEnabled"});
    if (!reply.isValid()) return std::nullopt;
    const QVariant v = reply.value().variant();
    if (!v.canConvert<bool>()) return std::nullopt;
    return v.toBool();
}

bool enableBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage reply =
        propertiesCall(bus, "Set", {kStatus, "IsEnabled", QVariant::fromValue(QDBusVariant(true))});
    if (reply.type() == QDBusMessage::ErrorMessage) return false;
    return busEnabled().value_or(false);
}

}  // namespace talvex::platform::accessibility
