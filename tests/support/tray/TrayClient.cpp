/*
 * Drives the tray side of tests. It starts the watcher helper and waits for its ready line, finds
 * a StatusNotifierItem through the watcher's RegisteredStatusNotifierItems property, reads the
 * item's properties and calls its methods, and reads and clicks its dbusmenu.
 * StatusNotifierItemClient needs a successful waitForItem before any property read or method call,
 * since that sets the service and path every later message goes to. DbusMenuClient counts menu
 * update signals from its construction on and rebuilds the menu tree with GetLayout on each query.
 * Each D-Bus call blocks for up to five seconds while still processing events, and a failure
 * leaves a readable message in an error string.
 */
#include "TrayClient.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

namespace talvex::testing::tray {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// After this many milliseconds a call returns an error reply instead of waiting longer.
constexpr int kCallTimeoutMs = 5000;

// A call that keeps the event loop of this thread alive while it waits, so
// that a reply which needs this process (never the case here, but cheap) and
// the QProcess pipes keep flowing.
QDBusMessage callAndWait(const QDBusConnection& bus, const QDBusMessage& message) {
    return bus.call(message, QDBus::BlockWithGui, kCallTimeoutMs);
}

// Joins the error name and text of a failed or timed-out reply, for use in lastError_ messages.
QString describe(const QDBusMessage& reply) {
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// Properties.Get answers with the value wrapped in a variant, which is unwrapped here. Struct and
// array values still come out as a QDBusArgument to be demarshalled. Failure fills error and
// returns nullopt, so an empty value can be told apart from a failed call.
std::optional<QVariant> getProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                                    const QString& interface, const QString& name, QString& error) {
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    msg << interface << name;
    const QDBusMessage reply = callAndWait(bus, msg);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = QStringLiteral("Get %1.%2 on %3%4 failed: %5").arg(interface, name, service, path, describe(reply));
        return std::nullopt;
    }
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// Reads an a(iiay) array of width, height and ARGB bytes. It consumes the argument from its
// current position, which is why toolTip can call it in the middle of its structure.
std::vector<SniPixmap> readPixmaps(const QDBusArgument& arg) {
    std::vector<SniPixmap> pixmaps;
    arg.beginArray();
    while (!arg.atEnd()) {
        SniPixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.argb;
        arg.endStructure();
        pixmaps.push_back(std::move(p));
    }
    arg.endArray();
    return pixmaps;
}

// The dbusmenu shortcut is an aas value: each inner list is one key sequence, for example
// [["Control","Q"]]. A value that is not carried as a QDBusArgument gives an empty list.
QList<QStringList> readShortcut(const QVariant& value) {
    QList<QStringList> sequences;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
        arg.beginArray();
        while (!arg.atEnd()) {
            QStringList keys;
            arg >> keys;
            sequences << keys;
        }
        arg.endArray();
    }
    return sequences;
}

// Missing properties take dbusmenu's defaults: enabled and visible are true and the type is
// standard. toggle-state is -1 when absent. Of the icon data, only whether it is present is
// recorded.
MenuItem toMenuItem(int id, const QVariantMap& props) {
    MenuItem item;
    item.id = id;
    item.rawLabel = props.value(QStringLiteral("label")).toString();
    // The raw label keeps its mnemonic underscores, while label is the text that lookups by name
    // compare against.
    item.label = decodeMnemonic(item.rawLabel);
    item.enabled = props.value(QStringLiteral("enabled"), true).toBool();
    item.visible = props.value(QStringLiteral("visible"), true).toBool();
    item.type = props.value(QStringLiteral("type"), QStringLiteral("standard")).toString();
    item.toggleType = props.value(QStringLiteral("toggle-type")).toString();
    item.toggleState = props.value(QStringLiteral("toggle-state"), -1).toInt();
    item.childrenDisplay = props.value(QStringLiteral("children-display")).toString();
    item.iconName = props.value(QStringLiteral("icon-name")).toString();
    item.hasIconData = !props.value(QStringLiteral("icon-data")).toByteArray().isEmpty();
    if (props.contains(QStringLiteral("shortcut")))
        item.shortcut = shortcutText(readShortcut(props.value(QStringLiteral("shortcut"))));
    return item;
}

// (ia{sv}av): the id, the properties, the children each in a variant.
MenuItem readLayout(const QDBusArgument& arg) {
    // Each child arrives as a variant wrapping another (ia{sv}av) structure, so the recursion
    // unwraps it and reads the same layout again. The depth of the tree is whatever the reply
    // holds.
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    MenuItem item = toMenuItem(id, props);
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children.push_back(readLayout(qvariant_cast<QDBusArgument>(child.variant())));
    }
    arg.endArray();
    arg.endStructure();
    return item;
}

}  // namespace

// Checks done, then pumps events for up to 10 ms and sleeps 5 ms between checks, so D-Bus signals
// and QProcess output still arrive while waiting. done is always checked once, so a condition that
// already holds returns true even with a timeout of 0. It returns false only after more than
// timeoutMs have passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// ---- TrayWatcherProcess ----

TrayWatcherProcess::TrayWatcherProcess(const QStringList& extraArgs, int timeoutMs)
    : process_(std::make_unique<QProcess>()) {
    // The helper's path comes from a compile-time macro, and extraArgs (such as --no-host) are
    // passed on to it.
    process_->start(QStringLiteral(TALVEX_SNI_WATCHER_PATH), extraArgs);
    if (!process_->waitForStarted(timeoutMs)) {
        error_ = QStringLiteral("could not start %1: %2").arg(TALVEX_SNI_WATCHER_PATH, process_->errorString());
        return;
    }
    QByteArray out;
    // Standard output is gathered across polls, since "ready\n" may come split over several reads.
    // The wait also ends early if the process exits.
    const bool ready = waitUntil(
        [&] {
            out += process_->readAllStandardOutput();
            return out.contains("ready\n") || process_->state() == QProcess::NotRunning;
        },
        timeoutMs);
    // Exiting without printing ready and timing out both count as failures. The message says which
    // one happened and includes the stderr collected so far.
    if (!ready || !out.contains("ready\n")) {
        error_ = QStringLiteral("the tray watcher did not become ready (%1): %2")
                     .arg(process_->state() == QProcess::NotRunning ? QStringLiteral("it exited")
                                                                    : QStringLiteral("timed out"),
                          log());
        stop();
    }
}

TrayWatcherProcess::~TrayWatcherProcess() { stop(); }

// False after stop() or when the start failed.
bool TrayWatcherProcess::isRunning() const { return process_ && process_->state() == QProcess::Running; }

// Zero when there is no process object. QProcess also reports 0 once the process is no longer
// running.
qint64 TrayWatcherProcess::pid() const { return process_ ? process_->processId() : 0; }

// Although const, this appends any newly available stderr to log_. Each call therefore returns
// everything gathered so far, not just the new output.
QString TrayWatcherProcess::log() const {
    if (process_) log_ += QString::fromUtf8(process_->readAllStandardError());
    return log_;
}

// Asks the process to terminate and kills it if it has not exited within 3 s. That allows up to 6
// s for the exit before the bus wait below.
void TrayWatcherProcess::stop() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(3000);
    }
    // Drains stderr once more so that log() after stop still holds the watcher's last messages.
    log();
    // The bus notices the exit a moment later; a program started next must
    // not still see the name.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The result of the wait is ignored; after 3 s it simply returns.
    if (bus.isConnected())
        waitUntil([&] { return !bus.interface()->isServiceRegistered(kWatcherService).value(); }, 3000);
}

// ---- StatusNotifierItemClient ----

StatusNotifierItemClient::StatusNotifierItemClient(const QDBusConnection& bus) : bus_(bus) {}

// A failed read, such as when no watcher is running, returns an empty list just like having no
// items. Only lastError_ shows the difference.
QStringList StatusNotifierItemClient::registeredItems() const {
    QString error;
    const auto value = getProperty(bus_, kWatcherService, kWatcherPath, kWatcherService,
                                   QStringLiteral("RegisteredStatusNotifierItems"), error);
    if (!value) {
        lastError_ = error;
        return {};
    }
    return value->toStringList();
}

// Entries have the form service/path and are split at the first slash, so
// ":1.42/StatusNotifierItem" gives service ":1.42" and path "/StatusNotifierItem". With ownerPid
// set, entries whose bus name the bus daemon reports as owned by another process are skipped. The
// first match is stored for every later call.
bool StatusNotifierItemClient::waitForItem(int timeoutMs, std::optional<qint64> ownerPid) {
    const bool found = waitUntil(
        [&] {
            for (const QString& entry : registeredItems()) {
                const auto slash = entry.indexOf(u'/');
                // An entry with no slash, or one that starts with a slash, has no service part.
                if (slash <= 0) continue;
                const QString service = entry.left(slash);
                if (ownerPid) {
                    const auto pid = bus_.interface()->servicePid(service);
                    if (!pid.isValid() || static_cast<qint64>(pid.value()) != *ownerPid) continue;
                }
                service_ = service;
                path_ = entry.mid(slash);
                return true;
            }
            return false;
        },
        timeoutMs);
    // The list is read once more so the message shows what the watcher held at the end.
    if (!found)
        lastError_ = QStringLiteral("no StatusNotifierItem%1 registered within %2 ms (watcher lists: %3)")
                         .arg(ownerPid ? QStringLiteral(" of process %1").arg(*ownerPid) : QString())
                         .arg(timeoutMs)
                         .arg(registeredItems().join(QStringLiteral(", ")));
    return found;
}

// Returns an invalid QVariant on failure. id(), title() and the other getters then give empty
// strings, and lastError_ says why.
QVariant StatusNotifierItemClient::property(const QString& name) const {
    if (service_.isEmpty()) {
        lastError_ = QStringLiteral("no item yet: call waitForItem() first");
        return {};
    }
    QString error;
    const auto value = getProperty(bus_, service_, path_, kItemInterface, name, error);
    if (!value) {
        lastError_ = error;
        return {};
    }
    return *value;
}

QString StatusNotifierItemClient::id() const { return property(QStringLiteral("Id")).toString(); }
QString StatusNotifierItemClient::title() const { return property(QStringLiteral("Title")).toString(); }
QString StatusNotifierItemClient::status() const { return property(QStringLiteral("Status")).toString(); }
QString StatusNotifierItemClient::iconName() const { return property(QStringLiteral("IconName")).toString(); }

// IconPixmap is an a(iiay) value that arrives as a QDBusArgument; anything else yields no pixmaps.
std::vector<SniPixmap> StatusNotifierItemClient::iconPixmaps() const {
    const QVariant value = property(QStringLiteral("IconPixmap"));
    if (!value.canConvert<QDBusArgument>()) return {};
    return readPixmaps(qvariant_cast<QDBusArgument>(value));
}

// A pixmap counts only if both sides are positive and it has at least 4 bytes per pixel. For
// example, 22×22 needs 1936 bytes. The product is formed in qsizetype.
bool StatusNotifierItemClient::hasIconPixmap() const {
    for (const SniPixmap& p : iconPixmaps())
        if (p.width > 0 && p.height > 0 && p.argb.size() >= qsizetype(p.width) * p.height * 4) return true;
    return false;
}

// ToolTip is (sa(iiay)ss): the icon name, the pixmaps, the title and the text, read in that order
// inside one structure.
SniToolTip StatusNotifierItemClient::toolTip() const {
    SniToolTip tip;
    const QVariant value = property(QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>()) return tip;
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    arg.beginStructure();
    arg >> tip.iconName;
    tip.pixmaps = readPixmaps(arg);
    arg >> tip.title >> tip.text;
    arg.endStructure();
    return tip;
}

// If the Menu property cannot be read, the path is empty, and callMenu then refuses every menu
// call.
QString StatusNotifierItemClient::menuPath() const {
    return qvariant_cast<QDBusObjectPath>(property(QStringLiteral("Menu"))).path();
}

// Only a ReplyMessage counts as success; an error reply or a timeout sets lastError_.
bool StatusNotifierItemClient::call(const QString& method, const QVariantList& args) {
    if (service_.isEmpty()) {
        lastError_ = QStringLiteral("no item yet: call waitForItem() first");
        return false;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(service_, path_, kItemInterface, method);
    msg.setArguments(args);
    const QDBusMessage reply = callAndWait(bus_, msg);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        lastError_ = QStringLiteral("%1 on %2%3 failed: %4").arg(method, service_, path_, describe(reply));
        return false;
    }
    return true;
}

// The two coordinates are sent as the int arguments these item methods take.
bool StatusNotifierItemClient::activate(int x, int y) { return call(QStringLiteral("Activate"), {x, y}); }
bool StatusNotifierItemClient::contextMenu(int x, int y) { return call(QStringLiteral("ContextMenu"), {x, y}); }
bool StatusNotifierItemClient::secondaryActivate(int x, int y) {
    return call(QStringLiteral("SecondaryActivate"), {x, y});
}

// ---- MenuItem ----

QString decodeMnemonic(const QString& label) {
    // A single underscore marks the mnemonic and is dropped, while a doubled one stands for a
    // literal underscore. For example, "_Open__File" becomes "Open_File", and a trailing lone
    // underscore is dropped too.
    QString out;
    out.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] != u'_') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == u'_') {
            out += u'_';
            ++i;
        }
    }
    return out;
}

// Joins the keys of a sequence with + and the sequences with a comma, so
// [["Control","Q"],["Alt","F4"]] gives "Control+Q, Alt+F4".
QString shortcutText(const QList<QStringList>& sequences) {
    QStringList parts;
    for (const QStringList& keys : sequences) parts << keys.join(u'+');
    return parts.join(QStringLiteral(", "));
}

// Returns the first direct child whose decoded label equals label exactly, or nullptr.
const MenuItem* MenuItem::child(const QString& label) const {
    for (const MenuItem& c : children)
        if (c.label == label) return &c;
    return nullptr;
}

// Each label steps one level down through child(). An empty list returns this item itself.
const MenuItem* MenuItem::findPath(const QStringList& labels) const {
    const MenuItem* at = this;
    for (const QString& label : labels) {
        at = at->child(label);
        if (!at) return nullptr;
    }
    return at;
}

const MenuItem* MenuItem::findPrefix(const QString& prefix) const {
    for (const MenuItem& c : children) {
        if (!c.isSeparator() && c.label.startsWith(prefix)) return &c;
        if (const MenuItem* below = c.findPrefix(prefix)) return below;
    }
    return nullptr;
}

// Indents two spaces per level and shows separators as "----". A typical line is `  [5] "Quit"
// (Control+Q)`, followed by " >" for a submenu. These dumps go into the error messages.
QString MenuItem::dump(int indent) const {
    QString line = QString(indent * 2, u' ');
    if (isSeparator()) {
        line += QStringLiteral("----");
    } else {
        line += QStringLiteral("[%1] \"%2\"").arg(id).arg(label);
        if (!enabled) line += QStringLiteral(" disabled");
        if (!visible) line += QStringLiteral(" hidden");
        if (!toggleType.isEmpty()) line += QStringLiteral(" %1=%2").arg(toggleType).arg(toggleState);
        if (!shortcut.isEmpty()) line += QStringLiteral(" (%1)").arg(shortcut);
        if (childrenDisplay == QLatin1String("submenu")) line += QStringLiteral(" >");
    }
    line += u'\n';
    for (const MenuItem& c : children) line += c.dump(indent + 1);
    return line;
}

// ---- DbusMenuClient ----

class DbusMenuClient::SignalCounter : public QObject {
    Q_OBJECT
public:
    int layoutUpdates = 0;
    int propertyUpdates = 0;
public Q_SLOTS:
    void onLayoutUpdated(const QDBusMessage&) { ++layoutUpdates; }
    void onPropertiesUpdated(const QDBusMessage&) { ++propertyUpdates; }
};

// Only signals from this service and path are counted, and counting starts here, so updates sent
// before construction are not seen.
DbusMenuClient::DbusMenuClient(const QString& service, const QString& path, const QDBusConnection& bus)
    : bus_(bus), service_(service), path_(path), signals_(std::make_unique<SignalCounter>()) {
    bus_.connect(service_, path_, kMenuInterface, QStringLiteral("LayoutUpdated"), signals_.get(),
                 SLOT(onLayoutUpdated(QDBusMessage)));
    bus_.connect(service_, path_, kMenuInterface, QStringLiteral("ItemsPropertiesUpdated"), signals_.get(),
                 SLOT(onPropertiesUpdated(QDBusMessage)));
}

// menuPath() does a property read. If it fails, the path is empty and every menu call fails with a
// message in lastError_.
DbusMenuClient::DbusMenuClient(const StatusNotifierItemClient& item)
    : DbusMenuClient(item.service(), item.menuPath(), item.bus()) {}

// The disconnects repeat the exact arguments of the connects, which is what lets them match, so no
// signal reaches the counter once it is destroyed.
DbusMenuClient::~DbusMenuClient() {
    bus_.disconnect(service_, path_, kMenuInterface, QStringLiteral("LayoutUpdated"), signals_.get(),
                    SLOT(onLayoutUpdated(QDBusMessage)));
    bus_.disconnect(service_, path_, kMenuInterface, QStringLiteral("ItemsPropertiesUpdated"), signals_.get(),
                    SLOT(onPropertiesUpdated(QDBusMessage)));
}

int DbusMenuClient::layoutUpdates() const { return signals_->layoutUpdates; }
int DbusMenuClient::propertyUpdates() const { return signals_->propertyUpdates; }

std::optional<QDBusMessage> DbusMenuClient::callMenu(const QString& method, const QVariantList& args) {
    // Refuses to send when there is no service or path, and treats the path /NO_DBUSMENU as having
    // no menu.
    if (service_.isEmpty() || path_.isEmpty() || path_ == QLatin1String("/NO_DBUSMENU")) {
        lastError_ = QStringLiteral("no menu to call %1 on (service '%2', path '%3')").arg(method, service_, path_);
        return std::nullopt;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(service_, path_, kMenuInterface, method);
    msg.setArguments(args);
    QDBusMessage reply = callAndWait(bus_, msg);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        lastError_ = QStringLiteral("%1 on %2%3 failed: %4").arg(method, service_, path_, describe(reply));
        return std::nullopt;
    }
    return reply;
}

// GetLayout with a depth of -1 and an empty property list asks for the whole tree with every
// property. The reply is (revision, layout), so argument 1 holds the tree and the revision is
// ignored.
std::optional<MenuItem> DbusMenuClient::layout(int parentId, bool withSubmenus) {
    const auto reply = callMenu(QStringLiteral("GetLayout"), {parentId, -1, QStringList()});
    if (!reply) return std::nullopt;
    if (reply->arguments().size() < 2 || !reply->arguments().at(1).canConvert<QDBusArgument>()) {
        lastError_ = QStringLiteral("GetLayout answered with an unexpected signature '%1'").arg(reply->signature());
        return std::nullopt;
    }
    MenuItem root = readLayout(qvariant_cast<QDBusArgument>(reply->arguments().at(1)));
    if (withSubmenus) fillSubmenus(root, 0);
    return root;
}

// A submenu that has no children yet gets AboutToShow and then its own GetLayout, whose children
// replace the empty list. The recursion goes into every child, filled or not. A failed call leaves
// that submenu empty, and only lastError_ shows it.
void DbusMenuClient::fillSubmenus(MenuItem& item, int depth) {
    if (depth > 16) return;  // a menu that contains itself
    for (MenuItem& c : item.children) {
        if (c.childrenDisplay == QLatin1String("submenu") && c.children.empty()) {
            aboutToShow(c.id);
            const auto reply = callMenu(QStringLiteral("GetLayout"), {c.id, -1, QStringList()});
            if (reply && reply->arguments().size() >= 2)
                c.children = readLayout(qvariant_cast<QDBusArgument>(reply->arguments().at(1))).children;
        }
        fillSubmenus(c, depth + 1);
    }
}

bool DbusMenuClient::aboutToShow(int id) { return callMenu(QStringLiteral("AboutToShow"), {id}).has_value(); }

// Sends Event(id, eventId, variant, timestamp). Invalid data is replaced by 0 so the variant
// always carries a value.
bool DbusMenuClient::event(int id, const QString& eventId, const QVariant& data, uint timestamp) {
    return callMenu(QStringLiteral("Event"),
                    {id, eventId, QVariant::fromValue(QDBusVariant(data.isValid() ? data : QVariant(0))), timestamp})
        .has_value();
}

// Acts like a host opening the menu. It sends AboutToShow and "opened" on the root, reads the full
// tree, matches each label exactly against decoded labels, sends "opened" on each submenu along
// the way and "clicked" on the last item, then "closed" on the root. For example,
// {"Settings","Dark mode"} opens Settings and clicks Dark mode. All events share one timestamp in
// seconds.
bool DbusMenuClient::clickPath(const QStringList& labels) {
    if (labels.isEmpty()) {
        lastError_ = QStringLiteral("clickPath: no labels");
        return false;
    }
    const uint now = static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    // A failure here returns false with callMenu's message already in lastError_.
    if (!aboutToShow(0) || !event(0, QStringLiteral("opened"), QVariant(0), now)) return false;
    const auto root = layout(0, true);
    if (!root) return false;
    const MenuItem* at = &*root;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const MenuItem* next = at->child(labels[i]);
        if (!next) {
            lastError_ = QStringLiteral("no item \"%1\" under \"%2\"; the menu is:\n%3")
                             .arg(labels[i], at->label, root->dump());
            return false;
        }
        // Hidden is checked first, so a hidden item is reported as hidden whatever its enabled
        // state.
        if (!next->visible || !next->enabled) {
            lastError_ = QStringLiteral("item \"%1\" is %2").arg(labels[i], next->visible ? "disabled" : "hidden");
            return false;
        }
        if (i + 1 < labels.size()) {
            if (!next->isSubmenu()) {
                lastError_ = QStringLiteral("item \"%1\" is not a submenu").arg(labels[i]);
                return false;
            }
            if (!event(next->id, QStringLiteral("opened"), QVariant(0), now)) return false;
        }
        at = next;
    }
    const bool clicked = event(at->id, QStringLiteral("clicked"), QVariant(0), now);
    // "closed" is sent even when the click failed, and its result is ignored, so the return value
    // reflects only the click.
    event(0, QStringLiteral("closed"), QVariant(0), now);
    return clicked;
}

// Reads the current layout and walks the labels from the root. The match is returned as a copy
// because the tree is local to this call.
std::optional<MenuItem> DbusMenuClient::findPath(const QStringList& labels) {
    const auto root = layout();
    if (!root) return std::nullopt;
    if (const MenuItem* item = root->findPath(labels)) return *item;
    lastError_ = QStringLiteral("no item at \"%1\"; the menu is:\n%2").arg(labels.join(QStringLiteral(" > ")),
                                                                         root->dump());
    return std::nullopt;
}

// Searches depth first: a child, then its descendants, then the next sibling. Separators never
// match, but their children are still searched.
std::optional<MenuItem> DbusMenuClient::findPrefix(const QString& prefix) {
    const auto root = layout();
    if (!root) return std::nullopt;
    if (const MenuItem* item = root->findPrefix(prefix)) return *item;
    lastError_ = QStringLiteral("no item starting with \"%1\"; the menu is:\n%2").arg(prefix, root->dump());
    return std::nullopt;
}

// Only signals of either kind that arrive after this call count. waitUntil runs the event loop,
// which is what delivers them to the counter.
bool DbusMenuClient::waitForUpdate(int timeoutMs) {
    const int before = layoutUpdates() + propertyUpdates();
    return waitUntil([&] { return layoutUpdates() + propertyUpdates() > before; }, timeoutMs);
}

// Re-reads the layout about every 50 ms until pred holds. The tree is always read at least once,
// and once more after the time is up. If the last read failed, lastError_ keeps callMenu's message
// instead of the dump.
bool DbusMenuClient::waitForLayout(const std::function<bool(const MenuItem& root)>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    std::optional<MenuItem> last;
    while (true) {
        last = layout();
        if (last && pred(*last)) return true;
        if (timer.elapsed() > timeoutMs) break;
        // A condition that is never true makes this a 50 ms pause that still processes events.
        waitUntil([] { return false; }, 50);
    }
    if (last) lastError_ = QStringLiteral("the menu never matched within %1 ms; last read:\n%2").arg(timeoutMs).arg(last->dump());
    return false;
}

}  // namespace talvex::testing::tray

#include "TrayClient.moc"
