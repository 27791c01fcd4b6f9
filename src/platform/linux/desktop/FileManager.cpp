#include "platform/FileManager.h"

#include "platform/ChildProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

namespace talvex::platform {

bool revealInFileManager(const std::filesystem::path& file) {
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    constexpr const char* service = "org.freedesktop.FileManager1";
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{uri} << QString();
        // Not waited for: a slow file manager must not hold the menu.
        if (bus.send(call)) return true;
    }
    return spawnDetached({"xdg-open", file.parent_path().string()});
}

bool openURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != "https" && scheme != "file") return false;
    return spawnDetached({"xdg-open", parsed.toString(QUrl::FullyEncoded).toStdString()});
}

}  // namespace talvex::platform
