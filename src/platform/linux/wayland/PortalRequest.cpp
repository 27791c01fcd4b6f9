/*
 * Runs portal calls that answer through a Request object and waits for their result on the calling
 * thread. request() picks a fresh token and derives the request path the portal will use for it.
 * It subscribes a ResponseWaiter to that path's Response signal, then makes the blocking method
 * call. If the portal returns a different path, it moves the subscription there, and it spins the
 * waiter's local event loop until the Response arrives or the timeout passes. interfaceVersion()
 * and portalPresent() are the checks a caller makes before using an interface.
 */
#include "platform/linux/wayland/PortalRequest.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

namespace talvex::portal {
namespace {

// Every request object the portal returns carries this interface: its Response signal holds the
// outcome and its Close method cancels it.
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// Receives one request's Response signal.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    // Empty until the Response arrives. request() checks it right after the method call and again
    // after the loop, so a Response delivered early skips the wait.
    std::optional<Response> response;
    QEventLoop loop;

public Q_SLOTS:
    // Connected through the SLOT string, which is why the class needs Q_OBJECT and the moc include
    // at the end of the file.
    void onResponse(uint code, const QVariantMap& results) {
        response = Response{code, results};
        loop.quit();
    }
};

// The request path the portal will use for our handle_token:
// /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being our
// unique bus name without the colon and with dots as underscores.
QString expectedRequestPath(const QDBusConnection& bus, const QString& token) {
    // Example: the unique name :1.42 becomes 1_42, giving .../request/1_42/ followed by the token.
    QString sender = bus.baseService();
    if (sender.startsWith(':')) sender.remove(0, 1);
    sender.replace('.', '_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

bool subscribe(QDBusConnection bus, const QString& path, ResponseWaiter* waiter) {
    return bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter,
                       SLOT(onResponse(uint, QVariantMap)));
}

void unsubscribe(QDBusConnection bus, const QString& path, ResponseWaiter* waiter) {
    bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), waiter,
                   SLOT(onResponse(uint, QVariantMap)));
}

}  // namespace

QString newToken() {
    // The token is sixteen zero-padded hex digits of a 64-bit random number; for example, 0xab
    // gives talvex00000000000000ab. It has only letters and digits, so it is a valid object path
    // element.
    return QStringLiteral("talvex%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

CallResult request(const QDBusConnection& bus, const QString& interface, const QString& method,
                   const QList<QVariant>& args, QVariantMap options, int timeoutMs) {
    CallResult result;
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);

    ResponseWaiter waiter;
    // Subscribe before calling so that a quick Response is not missed.
    QString path = expectedRequestPath(bus, token);
    subscribe(bus, path, &waiter);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    QList<QVariant> all = args;
    all.append(options);
    call.setArguments(all);
    // Blocks for at most timeoutMs. A D-Bus error or an empty reply ends the call with the
    // portal's own message, or a generic one when it gave none.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        unsubscribe(bus, path, &waiter);
        result.error = reply.errorMessage().isEmpty() ? QStringLiteral("no reply from the desktop portal")
                                                      : reply.errorMessage();
        return result;
    }
    // Portals before the handle_token scheme answer with a path of their own.
    const QString returned = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!returned.isEmpty() && returned != path) {
        unsubscribe(bus, path, &waiter);
        path = returned;
        subscribe(bus, path, &waiter);
    }
    // The timer is tied to the waiter's loop, so it goes away with the waiter; whichever comes
    // first, the Response or the timeout, quits the loop.
    if (!waiter.response) {
        QTimer::singleShot(timeoutMs, &waiter.loop, &QEventLoop::quit);
        waiter.loop.exec();
    }
    // Unsubscribes before the waiter goes out of scope, so the bus keeps no connection to a
    // destroyed object.
    unsubscribe(bus, path, &waiter);
    if (!waiter.response) {
        result.error = QStringLiteral("the desktop portal did not answer in time");
        // Close the request so the desktop drops its dialog.
        bus.asyncCall(QDBusMessage::createMethodCall(kService, path, kRequestInterface, QStringLiteral("Close")));
        return result;
    }
    result.response = waiter.response;
    return result;
}

uint interfaceVersion(const QDBusConnection& bus, const QString& interface) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call.setArguments({interface, QStringLiteral("version")});
    // Properties.Get wraps the value in a variant. A missing service or interface, an error reply,
    // or a value that is not an unsigned number all read as version 0.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    bool ok = false;
    const uint version = value.toUInt(&ok);
    return ok ? version : 0;
}

bool portalPresent(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QString::fromLatin1(kService);
    // An owner already on the bus is enough. Otherwise the bus must be able to start the service
    // on demand, and a failed listing counts as absent.
    if (bus.interface()->isServiceRegistered(name)) return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

}  // namespace talvex::portal

#include "PortalRequest.moc"
