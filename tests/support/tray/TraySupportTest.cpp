// The tray test support against a real Qt tray program (talvex_tray_probe):
// the StatusNotifierItem and dbusmenu path with talvex_sni_watcher running,
// the XEmbed path with only the desktop's tray. Needs scripts/with-desktop.sh.
#include "TrayClient.h"
#include "XEmbedTray.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace talvex::testing::tray {
namespace {

// The probe with its standard output collected line by line.
class Probe {
public:
    // Standard error is forwarded to the test's own stderr, so only standard output is buffered
    // and read as the probe's line protocol; the probe binary's location comes from the
    // TALVEX_TRAY_PROBE_PATH compile definition.
    Probe() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TALVEX_TRAY_PROBE_PATH), {});
    }
    // A probe still running at the end of a test is killed and given up to 3 s to finish, so its
    // tray icon does not stay registered into the next test.
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    qint64 pid() const { return process_.processId(); }
    // All output read so far stays in out_ and is split on '\n' at each poll, so lines are never
    // consumed: a line printed before this call still matches, and a match must be the whole line,
    // e.g. "clicked Run" does not match "clicked Running".
    bool waitForLine(const QString& line, int timeoutMs = 10000) {
        return waitUntil(
            [&] {
                out_ += QString::fromUtf8(process_.readAllStandardOutput());
                return out_.split(u'\n').contains(line);
            },
            timeoutMs);
    }
    bool waitForExit(int timeoutMs = 10000) {
        return waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    }
    // A killed or crashed probe gives -1 instead of its exit code, so a check for 0 only passes
    // when Quit ended it normally.
    int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    // Drains output not yet read, so failure messages also show lines that arrived after the last
    // wait.
    QString output() {
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        return out_;
    }

private:
    QProcess process_;
    QString out_;
};

bool busNameHasOwner(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// Counts a D-Bus signal and keeps its first argument.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Each entry is the signal's member name, followed by a space and the first argument when the
    // signal has one, e.g. "StatusNotifierItemRegistered :1.42/org/test/Item";
    // StatusNotifierHostRegistered arrives with no argument and is logged as the bare name.
    QStringList seen;
public Q_SLOTS:
    void onSignal(const QDBusMessage& message) {
        seen << (message.arguments().isEmpty() ? message.member()
                                               : message.member() + u' ' + message.arguments().first().toString());
    }
};

// Traced cases: in "a___b" the first two underscores make one literal "_" and the third is a lone
// mnemonic mark that is dropped; a trailing lone "_" is dropped as well; the non-ASCII ellipsis
// passes through unchanged.
TEST(TrayText, DbusmenuLabelsAndShortcuts) {
    const struct {
        const char* raw;
        const char* decoded;
    } labels[] = {
        {"_File", "File"},           {"Save __As", "Save _As"}, {"a___b", "a_b"},
        {"Trailing_", "Trailing"},   {"No mnemonic", "No mnemonic"}, {"", ""},
        {"Transcribe File…", "Transcribe File…"},
    };
    for (const auto& c : labels)
        EXPECT_EQ(decodeMnemonic(QString::fromUtf8(c.raw)), QString::fromUtf8(c.decoded)) << c.raw;

    // Keys within a sequence are joined with "+", sequences with ", ", and no sequences give an
    // empty string.
    EXPECT_EQ(shortcutText({{"Control", "Shift", "V"}}), "Control+Shift+V");
    EXPECT_EQ(shortcutText({{"Control", "K"}, {"Control", "S"}}), "Control+K, Control+S");
    EXPECT_EQ(shortcutText({}), "");
}

TEST(TrayWatcher, KeepsItemsAndHostsWhileTheirOwnersAreOnTheBus) {
    // A watcher already on the bus would keep the name, and every check below would read that
    // watcher instead of the one started here.
    ASSERT_FALSE(busNameHasOwner("org.kde.StatusNotifierWatcher")) << "another tray watcher is running";
    TrayWatcherProcess watcher;
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    ASSERT_TRUE(busNameHasOwner("org.kde.StatusNotifierWatcher"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Properties.Get returns the value wrapped in a QDBusVariant, which is unwrapped; an error
    // reply has no arguments and yields an invalid QVariant after the failed expectation is
    // recorded.
    auto watcherProperty = [&](const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QString::fromLatin1(name);
        const QDBusMessage reply = bus.call(get);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty() ? QVariant() : qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    };
    EXPECT_EQ(watcherProperty("IsStatusNotifierHostRegistered"), QVariant(true));
    EXPECT_EQ(watcherProperty("ProtocolVersion"), QVariant(0));
    // Only names with the host prefix are kept; the watcher's own host is named after its process
    // id, and it must be the only one, since the test's own host is registered further down.
    const QStringList hostNames = bus.interface()->registeredServiceNames().value().filter("org.kde.StatusNotifierHost-");
    EXPECT_EQ(hostNames, QStringList{QStringLiteral("org.kde.StatusNotifierHost-%1").arg(watcher.pid())});

    // The signals are connected before any registration so none of them is missed; the slot takes
    // the whole QDBusMessage so member and arguments can both be logged.
    SignalLog log;
    for (const char* signal : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered",
                               "StatusNotifierHostRegistered"})
        ASSERT_TRUE(bus.connect("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", signal, &log, SLOT(onSignal(QDBusMessage))));

    // Two applications: one registers an object path (the watcher takes its
    // unique name), the other a well-known name, and also a host.
    // (Held in optionals: a connection only closes once no object refers to it.)
    std::optional<QDBusConnection> byPathConnection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray-test-by-path");
    std::optional<QDBusConnection> byNameConnection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray-test-by-name");
    // These references stay valid until the optionals are reset below.
    QDBusConnection& byPath = *byPathConnection;
    QDBusConnection& byName = *byNameConnection;
    ASSERT_TRUE(byPath.isConnected() && byName.isConnected());
    // The well-known names are owned before they are registered, because the watcher refuses a
    // name nobody owns, as the refused call below checks.
    ASSERT_TRUE(byName.registerService("org.kde.StatusNotifierItem-test-1"));
    ASSERT_TRUE(byName.registerService("org.kde.StatusNotifierHost-test"));
    // Sends one string argument and blocks until the watcher replies or returns an error.
    auto callWatcher = [](QDBusConnection& c, const char* method, const QString& arg) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                        "org.kde.StatusNotifierWatcher", method);
        m << arg;
        return c.call(m);
    };
    EXPECT_EQ(callWatcher(byPath, "RegisterStatusNotifierItem", "/org/test/Item").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(callWatcher(byName, "RegisterStatusNotifierItem", "org.kde.StatusNotifierItem-test-1").type(),
              QDBusMessage::ReplyMessage);
    // Twice is once.
    EXPECT_EQ(callWatcher(byName, "RegisterStatusNotifierItem", "org.kde.StatusNotifierItem-test-1").type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(callWatcher(byName, "RegisterStatusNotifierHost", "org.kde.StatusNotifierHost-test").type(),
              QDBusMessage::ReplyMessage);
    // A name nobody owns is refused with an error the caller sees.
    const QDBusMessage refused = callWatcher(byName, "RegisterStatusNotifierItem", "org.example.Nobody");
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(refused.errorMessage().contains("org.example.Nobody")) << refused.errorMessage().toStdString();

    // For a path registration the watcher records the sender's unique name plus the path, e.g.
    // ":1.57" gives ":1.57/org/test/Item"; a name registration gets "/StatusNotifierItem"
    // appended.
    const QString pathItem = byPath.baseService() + "/org/test/Item";
    const qint64 ownPid = QCoreApplication::applicationPid();
    const QString nameItem = "org.kde.StatusNotifierItem-test-1/StatusNotifierItem";
    StatusNotifierItemClient client;
    // The list keeps registration order, and the repeated registration adds no second entry.
    EXPECT_EQ(client.registeredItems(), (QStringList{pathItem, nameItem})) << client.lastError().toStdString();
    // Exactly three signals are expected: the duplicate registration and the refused one emit
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return log.seen.size() >= 3; }, 5000)) << log.seen.join(", ").toStdString();
    EXPECT_EQ(log.seen, (QStringList{"StatusNotifierItemRegistered " + pathItem,
                                     "StatusNotifierItemRegistered " + nameItem, "StatusNotifierHostRegistered"}));

    // waitForItem picks the item of the given process only.
    EXPECT_FALSE(client.waitForItem(300, watcher.pid()));
    ASSERT_TRUE(client.waitForItem(1000, ownPid)) << client.lastError().toStdString();

    // Leaving the bus takes the items along; the watcher's own host stays.
    byPathConnection.reset();
    byNameConnection.reset();
    QDBusConnection::disconnectFromBus("tray-test-by-path");
    QDBusConnection::disconnectFromBus("tray-test-by-name");
    EXPECT_TRUE(waitUntil([&] { return client.registeredItems().isEmpty(); }, 5000)) << watcher.log().toStdString();
    // Five signals are the three seen above plus the two unregistrations.
    EXPECT_TRUE(waitUntil([&] { return log.seen.size() >= 5; }, 5000));
    EXPECT_TRUE(log.seen.contains("StatusNotifierItemUnregistered " + pathItem)) << log.seen.join(", ").toStdString();
    EXPECT_TRUE(log.seen.contains("StatusNotifierItemUnregistered " + nameItem)) << log.seen.join(", ").toStdString();
    // The test's host left the bus with byName, but the watcher's own host is still registered, so
    // the property stays true.
    EXPECT_EQ(watcherProperty("IsStatusNotifierHostRegistered"), QVariant(true));

    watcher.stop();
    EXPECT_TRUE(waitUntil([] { return !busNameHasOwner("org.kde.StatusNotifierWatcher"); }, 5000));
}

// With --no-host the watcher reports no registered host, the case in which Qt does not use the
// D-Bus tray.
TEST(TrayWatcher, WithoutHostReportsNone) {
    TrayWatcherProcess watcher({"--no-host"});
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant(), QVariant(false));
}

TEST(TrayStatusNotifier, ReadsTheItemAndDrivesItsMenu) {
    TrayWatcherProcess watcher;  // before the probe: Qt looks for it once, at start
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    Probe probe;
    // "shown" is printed right after tray.show(), so the icon has been created before the watcher
    // is searched.
    ASSERT_TRUE(probe.waitForLine("shown")) << probe.output().toStdString();

    StatusNotifierItemClient item;
    // Filtering by the probe's pid keeps any other registered item from being picked.
    ASSERT_TRUE(item.waitForItem(10000, probe.pid())) << item.lastError().toStdString();
    EXPECT_EQ(item.path(), "/StatusNotifierItem");
    EXPECT_EQ(item.id(), "talvex-tray-probe");
    EXPECT_EQ(item.title(), "talvex-tray-probe");
    EXPECT_EQ(item.status(), "Active");
    EXPECT_TRUE(item.hasIconPixmap()) << item.lastError().toStdString();
    EXPECT_EQ(item.toolTip().title, "Probe") << item.lastError().toStdString();
    // Asserted rather than expected because the menu client below is built from this menu path.
    ASSERT_EQ(item.menuPath(), "/MenuBar") << item.lastError().toStdString();

    DbusMenuClient menu(item);
    // A submenu filled when it opens comes empty until told it is about to show.
    const auto asSent = menu.layout(0, false);
    ASSERT_TRUE(asSent && asSent->child("Recent")) << menu.lastError().toStdString();
    EXPECT_TRUE(asSent->child("Recent")->children.empty()) << asSent->dump().toStdString();
    EXPECT_TRUE(asSent->child("Recent")->isSubmenu());

    // The default layout sends AboutToShow for submenus without children and reads them again,
    // which fills "Recent".
    const auto root = menu.layout();
    ASSERT_TRUE(root) << menu.lastError().toStdString();
    SCOPED_TRACE(root->dump().toStdString());
    QStringList labels;
    // Separators carry no label, so they are listed as "----" to keep their position visible.
    for (const MenuItem& c : root->children) labels << (c.isSeparator() ? "----" : c.label);
    EXPECT_EQ(labels,
              (QStringList{"Disabled Item", "Checked Item", "Paste Plain", "Tools", "Recent", "----", "Quit"}));

    const MenuItem* disabled = root->child("Disabled Item");
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->enabled);
    EXPECT_TRUE(disabled->toggleType.isEmpty());
    const MenuItem* checked = root->child("Checked Item");
    ASSERT_TRUE(checked);
    // The probe's "&Checked Item" arrives with "_" as the mnemonic mark; label holds the decoded
    // text and rawLabel the text as sent.
    EXPECT_EQ(checked->rawLabel, "_Checked Item");
    EXPECT_TRUE(checked->enabled);
    EXPECT_EQ(checked->toggleType, "checkmark");
    EXPECT_TRUE(checked->isChecked());
    const MenuItem* paste = root->child("Paste Plain");
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->shortcut, "Control+Shift+V");
    // An item without a toggle type reports toggleState -1, distinct from 0 (off).
    EXPECT_EQ(paste->toggleState, -1);
    const MenuItem* run = root->findPath({"Tools", "Run"});
    ASSERT_TRUE(run);
    EXPECT_TRUE(root->child("Tools")->isSubmenu());
    // The only label starting with "Ru" is "Run" under Tools; when nothing is found, value_or
    // gives a default MenuItem with id 0, which fails the comparison.
    EXPECT_EQ(menu.findPrefix("Ru").value_or(MenuItem{}).id, run->id);
    EXPECT_FALSE(menu.findPath({"Tools", "Walk"}));
    EXPECT_TRUE(menu.lastError().contains("Run")) << "the error shows the menu";

    // The submenu filled when it opens was read filled; its entry clicks through.
    ASSERT_TRUE(root->findPath({"Recent", "Recent Entry"}));
    // clickPath opens "Recent" on the way (AboutToShow and "opened") before clicking its entry.
    ASSERT_TRUE(menu.clickPath({"Recent", "Recent Entry"})) << menu.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("clicked Recent Entry")) << probe.output().toStdString();

    // The panel's clicks on the icon reach the application.
    EXPECT_TRUE(item.secondaryActivate(5, 5)) << item.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("activated MiddleClick")) << probe.output().toStdString();
    EXPECT_TRUE(item.contextMenu(5, 5)) << item.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("activated Context")) << probe.output().toStdString();
    EXPECT_TRUE(item.activate(5, 5)) << item.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("activated Trigger")) << probe.output().toStdString();
    // On Trigger the probe pops its menu up itself, and the menu's aboutToShow prints "menu
    // shown"; waitForLine also accepts a "menu shown" printed earlier.
    EXPECT_TRUE(probe.waitForLine("menu shown")) << probe.output().toStdString();

    // Menu entries clicked over D-Bus; a disabled one is refused here.
    EXPECT_FALSE(menu.clickPath({"Disabled Item"}));
    EXPECT_TRUE(menu.lastError().contains("disabled")) << menu.lastError().toStdString();
    ASSERT_TRUE(menu.clickPath({"Tools", "Run"})) << menu.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("clicked Run")) << probe.output().toStdString();
    EXPECT_FALSE(probe.output().contains("clicked Disabled")) << probe.output().toStdString();

    // The watcher lists the item as service plus path, e.g. ":1.N/StatusNotifierItem"; the entry
    // is built here, before Quit ends the probe.
    const QString entry = item.service() + item.path();
    ASSERT_TRUE(menu.clickPath({"Quit"})) << menu.lastError().toStdString();
    ASSERT_TRUE(probe.waitForExit()) << probe.output().toStdString();
    // The probe's Quit handler calls QApplication::exit(0).
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !item.registeredItems().contains(entry); }, 5000))
        << item.registeredItems().join(", ").toStdString();
}

TEST(TrayStatusNotifier, SeesTheMenuChange) {
    TrayWatcherProcess watcher;
    ASSERT_TRUE(watcher.isRunning()) << watcher.error().toStdString();
    Probe probe;
    StatusNotifierItemClient item;
    ASSERT_TRUE(item.waitForItem(10000, probe.pid())) << item.lastError().toStdString();
    DbusMenuClient menu(item);
    // -2 marks a missing item, apart from -1 (no toggle) and 0 or 1 (unchecked or checked).
    auto checkedState = [](const MenuItem& root) {
        const MenuItem* c = root.child("Checked Item");
        return c ? c->toggleState : -2;
    };
    // Waiting for the checked state first makes sure the menu is readable before the update
    // counters are taken.
    ASSERT_TRUE(menu.waitForLayout([&](const MenuItem& root) { return checkedState(root) == 1; }, 5000))
        << menu.lastError().toStdString();
    // Clicking the checkable item toggles it in the application; the menu
    // tells the panel with a signal and the next read shows it.
    const int layoutsBefore = menu.layoutUpdates();
    const int propertiesBefore = menu.propertyUpdates();
    ASSERT_TRUE(menu.clickPath({"Checked Item"})) << menu.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("clicked Checked Item")) << probe.output().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] { return menu.layoutUpdates() > layoutsBefore || menu.propertyUpdates() > propertiesBefore; }, 5000));
    // The layout is read again until the toggle shows as off.
    EXPECT_TRUE(menu.waitForLayout([&](const MenuItem& root) { return checkedState(root) == 0; }, 5000))
        << menu.lastError().toStdString();
}

TEST(TrayXEmbed, DocksTheIconAndPopsTheMenuOnClick) {
    // Qt docks into the XEmbed tray only when no usable watcher is on the bus, so one left running
    // would take this test down the D-Bus path.
    ASSERT_FALSE(busNameHasOwner("org.kde.StatusNotifierWatcher")) << "a tray watcher is running";
    XEmbedTray tray;
    ASSERT_TRUE(tray.isOpen()) << tray.lastError().toStdString();
    // A trayManager of 0 means no window owns the system tray selection.
    ASSERT_NE(tray.trayManager(), 0u) << "the desktop has no system tray";

    Probe probe;
    ASSERT_TRUE(probe.waitForLine("shown")) << probe.output().toStdString();
    const auto icon = tray.waitForDockedIcon(probe.pid(), "talvex-tray-probe", 10000);
    ASSERT_TRUE(icon) << tray.lastError().toStdString();
    EXPECT_EQ(icon->embedderClass, "trayer");
    EXPECT_GT(icon->width, 0);
    EXPECT_GE(icon->x, 0);
    // The same pid with another class name finds no icon, so the class name really filters.
    EXPECT_FALSE(tray.findDockedIcon(probe.pid(), "someone-else"));
    // No popup may exist before the click, or the popup found below could be an older one.
    EXPECT_TRUE(tray.popups(probe.pid()).empty());

    // Left click: the application pops its menu up itself.
    ASSERT_TRUE(tray.click(*icon, 1)) << tray.lastError().toStdString();
    EXPECT_TRUE(probe.waitForLine("activated Trigger")) << probe.output().toStdString();
    const auto popup = tray.waitForNewPopup(probe.pid(), {}, 5000);
    ASSERT_TRUE(popup) << tray.lastError().toStdString() << "\n" << probe.output().toStdString();
    // The popup must be much taller than the icon, which a menu of seven entries is.
    EXPECT_GT(popup->height, 2 * icon->height) << "a menu of seven entries";
    // The popup is the live menu: its mnemonic "q" (of "&Quit") ends the
    // probe. The menu takes the keyboard a moment after it maps, so the key is
    // repeated until then; anywhere else it does nothing.
    const bool quit = waitUntil(
        [&] {
            // When key() fails the outer wait ends at once, and the exit check below then fails
            // and shows the probe's output.
            if (!tray.key("q")) return true;
            // Each key press is followed by up to 300 ms of waiting for the probe to exit before
            // the key is sent again.
            return probe.waitForExit(300);
        },
        10000);
    ASSERT_TRUE(quit) << tray.lastError().toStdString();
    ASSERT_TRUE(probe.waitForExit(0)) << probe.output().toStdString();
    EXPECT_TRUE(probe.output().contains("clicked Quit")) << probe.output().toStdString();
    EXPECT_EQ(probe.exitCode(), 0);
}

TEST(TrayXEmbed, RightClickShowsTheContextMenu) {
    XEmbedTray tray;
    ASSERT_TRUE(tray.isOpen()) << tray.lastError().toStdString();
    Probe probe;
    const auto icon = tray.waitForDockedIcon(probe.pid(), {}, 10000);
    ASSERT_TRUE(icon) << tray.lastError().toStdString();
    // Button 3 is the right click, which Qt reports as Context and answers by showing the context
    // menu.
    ASSERT_TRUE(tray.click(*icon, 3));
    EXPECT_TRUE(probe.waitForLine("activated Context")) << probe.output().toStdString();
    const auto popup = tray.waitForNewPopup(probe.pid(), {}, 5000);
    ASSERT_TRUE(popup) << tray.lastError().toStdString();
    // Escape closes it (repeated until the menu holds the keyboard).
    EXPECT_TRUE(waitUntil(
        [&] {
            // The loop ends once the probe has no popup left; otherwise Escape is sent and the
            // popup is given 300 ms to close before the next try.
            if (tray.popups(probe.pid()).empty()) return true;
            tray.key("Escape");
            return waitUntil([&] { return tray.popups(probe.pid()).empty(); }, 300);
        },
        10000));
    // The probe must still be running, because Escape only closes the menu and does not trigger
    // Quit.
    EXPECT_FALSE(probe.waitForExit(0)) << "Escape only closes the menu";
}

}  // namespace
}  // namespace talvex::testing::tray

#include "TraySupportTest.moc"
