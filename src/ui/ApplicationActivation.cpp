/*
 * Exposes this process on the session bus as an org.freedesktop.Application and lets a second
 * launch reach it. exportApplicationActivation registers one ActivationTarget, with an
 * ApplicationAdaptor as its child, at the fixed object path and then claims the well-known bus
 * name. The adaptor's slots forward Activate, Open and two named actions to the target, which runs
 * the stored callback from the event loop. activateRunningTalvex is the calling side, sending
 * Activate with the launcher's startup id or activation token.
 */
#include "ui/ApplicationActivation.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <cstdlib>

namespace talvex {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";

// Holds the callback that every adaptor slot reaches through activate().
class ActivationTarget : public QObject {
public:
    std::function<void()> onActivate;
    void activate() {
        // From the event loop: a window opened here must not start inside the bus call.
        QTimer::singleShot(0, this, [this] {
            if (onActivate) onActivate();
        });
    }
};

}  // namespace

// The org.freedesktop.Application interface (freedesktop's desktop-entry standard's
// D-Bus activation); the platform data (startup id, activation token) is not needed.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // The target is the adaptor's parent, so the adaptor is deleted with it and its slots appear
    // at the target's object path.
    explicit ApplicationAdaptor(ActivationTarget* target) : QDBusAbstractAdaptor(target), target_(target) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platformData) {
        (void)platformData;
        target_->activate();
    }
    void Open(const QStringList& uris, const QVariantMap& platformData) {
        (void)uris;
        (void)platformData;
        target_->activate();
    }
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData) {
        (void)parameter;
        (void)platformData;
        // Only these two action names trigger activation; any other name is accepted and ignored.
        if (name == QLatin1String("settings") || name == QLatin1String("activate")) target_->activate();
    }

private:
    ActivationTarget* target_;
};

bool exportApplicationActivation(std::function<void()> onActivate, std::string& error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = "no session bus";
        return false;
    }
    // Created once per process; if registering its path fails it is deleted, adaptor with it, and
    // reset so a later call can retry.
    static ActivationTarget* target = nullptr;
    if (!target) {
        target = new ActivationTarget;
        new ApplicationAdaptor(target);
        if (!bus.registerObject(QString::fromLatin1(kActivationObjectPath), target)) {
            error = "the object path is taken";
            delete target;
            target = nullptr;
            return false;
        }
    }
    // Each call replaces the callback, even when the object already existed.
    target->onActivate = std::move(onActivate);
    // Neither queued nor replaceable: if another process owns the name the request fails at once,
    // and once this process has the name no other can take it over.
    const auto reply = bus.interface()->registerService(QString::fromLatin1(kActivationBusName),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        error = "the bus name " + std::string(kActivationBusName) + " is taken";
        return false;
    }
    return true;
}

bool activateRunningTalvex(std::string& error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = "no session bus";
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kActivationBusName),
                                                       QString::fromLatin1(kActivationObjectPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Activate"));
    QVariantMap platformData;
    // The launcher's startup notification, so the desktop may focus the window.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) platformData.insert("desktop-startup-id", QString::fromUtf8(id));
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"))
        platformData.insert("activation-token", QString::fromUtf8(token));
    call << platformData;
    // Blocks for up to 5000 ms; a timeout or an absent service comes back as an error reply, while
    // any other reply counts as success.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        error = reply.errorMessage().toStdString();
        return false;
    }
    return true;
}

}  // namespace talvex

#include "ApplicationActivation.moc"
