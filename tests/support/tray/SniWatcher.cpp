// talvex_sni_watcher: a StatusNotifierWatcher for the headless test desktop.
//
// Owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher on the session
// bus, keeps the list of registered items and hosts, and drops an item or a
// host as soon as the bus name behind it goes away. Unless started with
// --no-host it also registers itself as a host (it owns
// org.kde.StatusNotifierHost-<pid>), so that IsStatusNotifierHostRegistered is
// true: applications only export their icon over D-Bus when a host is there.
//
// Prints "ready" on standard output once the watcher name is owned; notes each
// registration on standard error.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <cstdio>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kDefaultItemPath = QStringLiteral("/StatusNotifierItem");

class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit StatusNotifierWatcher(QDBusConnection bus) : bus_(bus), owners_(this) {
        owners_.setConnection(bus_);
        owners_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierWatcher::ownerGone);
    }

    QStringList registeredItems() const { return items_; }
    bool isHostRegistered() const { return !hosts_.isEmpty(); }
    int protocolVersion() const { return 0; }

    void addHost(const QString& service) {
        if (hosts_.contains(service)) return;
        hosts_.append(service);
        owners_.addWatchedService(service);
        std::fprintf(stderr, "sni-watcher: host %s\n", qPrintable(service));
        Q_EMIT StatusNotifierHostRegistered();
    }

public Q_SLOTS:
    // The argument is a bus name (the item is at /StatusNotifierItem) or an
    // object path on the caller's own connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath) {
        QString service;
        QString path;
        if (serviceOrPath.startsWith(u'/')) {
            service = message().service();
            path = serviceOrPath;
        } else {
            service = serviceOrPath;
            path = kDefaultItemPath;
        }
        if (service.isEmpty() || !bus_.interface()->isServiceRegistered(service).value()) {
            sendErrorReply(QDBusError::ServiceUnknown,
                           QStringLiteral("The bus name '%1' has no owner; register an item on a connected name.")
                               .arg(service));
            return;
        }
        const QString item = service + path;
        if (items_.contains(item)) return;
        items_.append(item);
        owners_.addWatchedService(service);
        std::fprintf(stderr, "sni-watcher: item %s\n", qPrintable(item));
        Q_EMIT StatusNotifierItemRegistered(item);
    }

    void RegisterStatusNotifierHost(const QString& service) {
        const QString name = service.isEmpty() ? message().service() : service;
        if (!bus_.interface()->isServiceRegistered(name).value()) {
            sendErrorReply(QDBusError::ServiceUnknown,
                           QStringLiteral("The bus name '%1' has no owner; register a host on a connected name.")
                               .arg(name));
            return;
        }
        addHost(name);
    }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    void ownerGone(const QString& service) {
        owners_.removeWatchedService(service);
        const QString prefix = service + u'/';
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->startsWith(prefix)) {
                const QString item = *it;
                it = items_.erase(it);
                std::fprintf(stderr, "sni-watcher: item gone %s\n", qPrintable(item));
                Q_EMIT StatusNotifierItemUnregistered(item);
            } else {
                ++it;
            }
        }
        if (hosts_.removeAll(service) > 0) Q_EMIT StatusNotifierHostUnregistered();
    }

    QDBusConnection bus_;
    QDBusServiceWatcher owners_;
    QStringList items_;
    QStringList hosts_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool withHost = !app.arguments().contains(QStringLiteral("--no-host"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "sni-watcher: no session bus (%s); start it inside a desktop session.\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    StatusNotifierWatcher watcher(bus);
    if (!bus.registerObject(kWatcherPath, &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties)) {
        std::fprintf(stderr, "sni-watcher: could not export %s: %s\n", qPrintable(kWatcherPath),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // The host comes first, so that whoever sees the watcher name appear also
    // sees a host registered.
    if (withHost) {
        const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
        if (!bus.registerService(host)) {
            std::fprintf(stderr, "sni-watcher: could not own %s: %s\n", qPrintable(host),
                         qPrintable(bus.lastError().message()));
            return 1;
        }
        watcher.addHost(host);
    }
    if (!bus.registerService(kWatcherService)) {
        std::fprintf(stderr, "sni-watcher: could not own %s (is another tray watcher running?): %s\n",
                     qPrintable(kWatcherService), qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "SniWatcher.moc"
