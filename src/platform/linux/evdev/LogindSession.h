#pragma once
// Whether this login session may read the keyboard now: logind's Session
// `Active` (the session is in the foreground of its seat) and not `LockedHint`
// (the screen is locked). Without logind on the system bus the session counts
// as active, so reading keeps going.
// Threads: main thread only (QtDBus on the system bus, or the bus given).
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace talvex::evdev {

class LogindSession : public QObject {
    Q_OBJECT
public:
    // Calls onChange(mayRead) whenever the answer changes; nothing when logind is absent.
    explicit LogindSession(std::function<void(bool mayRead)> onChange,
                           QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindSession() override;

    // Finds this process's session and reads its state; false when logind is absent.
    bool watch();
    [[nodiscard]] bool mayRead() const { return mayRead_; }

private Q_SLOTS:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);

private:
    void refresh();

    std::function<void(bool)> onChange_;
    QDBusConnection bus_;
    QString sessionPath_;
    bool mayRead_ = true;
};

}  // namespace talvex::evdev
