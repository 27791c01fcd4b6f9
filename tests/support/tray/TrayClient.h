#pragma once
// Drives a tray icon the way desktop panels do, for desktop tests.
//
// Two ways an application's QSystemTrayIcon reaches the panel:
//
//  * StatusNotifierItem (D-Bus). Qt exports the icon at /StatusNotifierItem on
//    its own bus connection and its menu at /MenuBar (com.canonical.dbusmenu),
//    then calls RegisterStatusNotifierItem on org.kde.StatusNotifierWatcher.
//    Qt decides this ONCE per process, when the first QSystemTrayIcon is
//    created: only when a watcher is on the bus AND its
//    IsStatusNotifierHostRegistered property is true (Qt 6.4). A watcher that
//    appears later is never used by that process, so start TrayWatcherProcess
//    before the program under test. No environment is needed beyond the
//    session bus: Qt's default ("generic") platform theme makes the D-Bus tray
//    icon; QT_QPA_PLATFORMTHEME may stay unset. Qt reports the decision with
//    QT_LOGGING_RULES="qt.qpa.tray.debug=true" ("D-Bus tray available: ...").
//    What Qt 6.4 sends: it registers its unique bus name (the watcher lists
//    ":1.N/StatusNotifierItem"); Id and Title are the application name; the
//    ToolTip title is QSystemTrayIcon::toolTip(); IconName stays empty for an
//    icon without a theme name (IconPixmap carries it); Menu is /MenuBar.
//    Labels turn the "&" mnemonic into "_" but a literal "_" is NOT doubled,
//    so "Paste_Plain" decodes to "PastePlain" (rawLabel keeps it): keep
//    underscores out of tray menu texts. Static submenus arrive filled in the
//    first GetLayout; one filled in QMenu::aboutToShow arrives empty until
//    AboutToShow(its id), which layout() sends.
//  * XEmbed. Without a usable watcher Qt docks a small window of the
//    application into the X tray (the owner of _NET_SYSTEM_TRAY_S<screen>;
//    `trayer` on the test desktop). XEmbedTray finds that window, clicks it with
//    XTest and sees the popup menu appear.
//
// In a test (under scripts/with-desktop.sh, with a QCoreApplication):
//
//   TrayWatcherProcess watcher;                       // before the app starts
//   ASSERT_TRUE(watcher.isRunning()) << watcher.error();
//   QProcess app; app.start(...);                     // the tray program
//   StatusNotifierItemClient item;
//   ASSERT_TRUE(item.waitForItem(10000, app.processId())) << item.lastError();
//   EXPECT_EQ(item.toolTip().title, "Ready");
//   DbusMenuClient menu(item);
//   ASSERT_TRUE(menu.clickPath({"Tools", "Transcribe File…"})) << menu.lastError();
//   EXPECT_TRUE(menu.waitForLayout([](const MenuItem& root) {
//       return root.findPath({"Pause"}) != nullptr; }, 5000));
//
// Every wait spins the Qt event loop, so signals of QProcess and D-Bus keep
// arriving while it waits.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusMessage;

namespace talvex::testing::tray {

// Runs `talvex_sni_watcher` for the lifetime of the object.
class TrayWatcherProcess {
public:
    // Starts the watcher and waits until it owns its name. extraArgs:
    // "--no-host" for a watcher without a registered host.
    explicit TrayWatcherProcess(const QStringList& extraArgs = {}, int timeoutMs = 10000);
    ~TrayWatcherProcess();
    TrayWatcherProcess(const TrayWatcherProcess&) = delete;
    TrayWatcherProcess& operator=(const TrayWatcherProcess&) = delete;

    bool isRunning() const;
    QString error() const { return error_; }
    qint64 pid() const;
    // What the watcher wrote on standard error (its log of registrations).
    QString log() const;
    // Ends the watcher and waits until its bus name is gone.
    void stop();

private:
    std::unique_ptr<QProcess> process_;
    QString error_;
    mutable QString log_;
};

struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // ARGB32, network byte order
};

struct SniToolTip {
    QString iconName;
    std::vector<SniPixmap> pixmaps;
    QString title;
    QString text;
};

// One StatusNotifierItem, found through the watcher's list.
class StatusNotifierItemClient {
public:
    explicit StatusNotifierItemClient(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // Waits until the watcher lists an item; with ownerPid, one whose bus name
    // belongs to that process. Remembers the item's service and path.
    bool waitForItem(int timeoutMs = 10000, std::optional<qint64> ownerPid = std::nullopt);
    // The watcher's RegisteredStatusNotifierItems ("<bus name>/<object path>").
    QStringList registeredItems() const;

    QString service() const { return service_; }
    QString path() const { return path_; }
    QDBusConnection bus() const { return bus_; }

    // Properties of org.kde.StatusNotifierItem (empty on error; see lastError()).
    QVariant property(const QString& name) const;
    QString id() const;
    QString title() const;
    QString status() const;
    QString iconName() const;
    std::vector<SniPixmap> iconPixmaps() const;
    bool hasIconPixmap() const;  // at least one pixmap with pixels
    SniToolTip toolTip() const;
    QString menuPath() const;

    // The panel's clicks (true when the call was delivered and answered).
    bool activate(int x, int y);
    bool contextMenu(int x, int y);
    bool secondaryActivate(int x, int y);

    QString lastError() const { return lastError_; }

private:
    bool call(const QString& method, const QVariantList& args);

    QDBusConnection bus_;
    QString service_;
    QString path_;
    mutable QString lastError_;
};

// One entry of a dbusmenu layout.
struct MenuItem {
    int id = 0;
    QString label;          // mnemonics decoded: "__" -> "_", a lone "_" dropped
    QString rawLabel;       // as sent
    bool enabled = true;
    bool visible = true;
    QString type = QStringLiteral("standard");  // or "separator"
    QString toggleType;     // "", "checkmark" or "radio"
    int toggleState = -1;   // -1 none, 0 off, 1 on
    QString shortcut;       // "Control+Shift+V"; several sequences joined by ", "
    QString childrenDisplay;  // "submenu" for a submenu
    QString iconName;
    bool hasIconData = false;
    std::vector<MenuItem> children;

    bool isSeparator() const { return type == QLatin1String("separator"); }
    bool isSubmenu() const { return childrenDisplay == QLatin1String("submenu") || !children.empty(); }
    bool isChecked() const { return toggleState == 1; }
    // A direct child by decoded label, a descendant by a path of labels, or the
    // first item (depth first) whose decoded label starts with prefix.
    const MenuItem* child(const QString& label) const;
    const MenuItem* findPath(const QStringList& labels) const;
    const MenuItem* findPrefix(const QString& prefix) const;
    // One line per item, indented, for failure messages.
    QString dump(int indent = 0) const;
};

// The dbusmenu label rules: "__" is a literal underscore, a single "_" marks
// the mnemonic and is dropped.
QString decodeMnemonic(const QString& label);
// A dbusmenu "shortcut" value (aas) as text: [["Control","Shift","V"]] -> "Control+Shift+V".
QString shortcutText(const QList<QStringList>& sequences);

// A com.canonical.dbusmenu object.
class DbusMenuClient {
public:
    DbusMenuClient(const QString& service, const QString& path,
                   const QDBusConnection& bus = QDBusConnection::sessionBus());
    explicit DbusMenuClient(const StatusNotifierItemClient& item);
    ~DbusMenuClient();
    DbusMenuClient(const DbusMenuClient&) = delete;
    DbusMenuClient& operator=(const DbusMenuClient&) = delete;

    // GetLayout(parentId, -1, []) as a tree. Submenus whose children are not
    // there yet get AboutToShow and are read again, as a panel does when it
    // opens them (withSubmenus = false leaves them as sent).
    std::optional<MenuItem> layout(int parentId = 0, bool withSubmenus = true);
    bool aboutToShow(int id);
    // Event(id, eventId, data, timestamp); data defaults to int32 0.
    bool event(int id, const QString& eventId, const QVariant& data = QVariant(0), uint timestamp = 0);
    bool click(int id) { return event(id, QStringLiteral("clicked")); }
    // Opens each submenu on the way (AboutToShow + "opened"), then clicks the
    // last label. Fails if an item is missing, hidden or disabled.
    bool clickPath(const QStringList& labels);
    std::optional<MenuItem> findPath(const QStringList& labels);
    std::optional<MenuItem> findPrefix(const QString& prefix);

    // LayoutUpdated / ItemsPropertiesUpdated signals seen so far.
    int layoutUpdates() const;
    int propertyUpdates() const;
    // Waits for a further LayoutUpdated or ItemsPropertiesUpdated signal.
    bool waitForUpdate(int timeoutMs);
    // Reads the layout again (every 50 ms) until pred holds.
    bool waitForLayout(const std::function<bool(const MenuItem& root)>& pred, int timeoutMs);

    QString lastError() const { return lastError_; }

private:
    std::optional<QDBusMessage> callMenu(const QString& method, const QVariantList& args);
    void fillSubmenus(MenuItem& item, int depth);

    QDBusConnection bus_;
    QString service_;
    QString path_;
    QString lastError_;
    class SignalCounter;
    std::unique_ptr<SignalCounter> signals_;
};

// Spins the Qt event loop until done() or the deadline.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace talvex::testing::tray
