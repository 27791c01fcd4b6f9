/*
 * Binds the dictation key as a global shortcut through the desktop portal on the session bus, and
 * turns the portal's Activated and Deactivated signals into key-down and key-up events. start()
 * creates a portal session, connects the signals to a ShortcutSignals object that forwards them to
 * this key source, then asks the portal to bind one shortcut with a preferred trigger built from
 * the configured combination. down_ follows the press. When a desktop sends a second Activated
 * without a Deactivated, presses switch to toggling. A refusal is remembered per portal owner, and
 * stop() or the portal's Closed signal ends the session.
 */
#include "platform/linux/wayland/PortalKeySource.h"

#include "core/PlatformText.h"
#include "platform/linux/wayland/PortalRequest.h"
#include "platform/linux/x11/X11KeyTable.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QObject>

#include <X11/Xlib.h>

#include <chrono>
#include <iostream>

namespace talvex {
namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// The one shortcut id. activated() and deactivated() ignore signals for any other id.
constexpr const char* kShortcutId = "dictation";

// One entry of BindShortcuts' shortcut array, marshalled as a D-Bus struct of id and property map
// by the operators below.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace talvex

// Lets QVariant::fromValue and qDBusRegisterMetaType accept these types; the registration itself
// happens in PortalKeySource's constructor.
Q_DECLARE_METATYPE(talvex::PortalShortcut)
Q_DECLARE_METATYPE(talvex::PortalShortcuts)

namespace talvex {
namespace {

// The portal (its unique bus name) whose binding the user refused or
// cancelled: the key source is retried every few seconds, and each try would
// show the desktop's dialog again. A restarted portal may ask once more.
QString& refusingPortal() {
    // An empty string means no portal has refused.
    static QString owner;
    return owner;
}

// The portal's current unique bus name, or empty without a bus interface. A restarted portal gets
// a new name, so an old refusal no longer matches it.
QString portalOwner(const QDBusConnection& bus) {
    if (!bus.interface()) return {};
    return bus.interface()->serviceOwner(QString::fromLatin1(portal::kService)).value();
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "CTRL+ALT+space": the trigger in the shortcuts notation the portal takes.
QString preferredTrigger(const KeyCombination& combination) {
    // Modifiers come in a fixed order, then the keysym name. Control+Shift on the key whose keysym
    // is "space" gives "CTRL+SHIFT+space". An unmapped key code gives an empty trigger, and
    // binding then goes on without a preference.
    QStringList parts;
    if (combination.flags & keyFlags::control) parts << QStringLiteral("CTRL");
    if (combination.flags & keyFlags::option) parts << QStringLiteral("ALT");
    if (combination.flags & keyFlags::shift) parts << QStringLiteral("SHIFT");
    if (combination.flags & keyFlags::command) parts << QStringLiteral("LOGO");
    const unsigned long sym = x11keys::keysymForKeyCode(combination.keyCode);
    const char* name = sym ? XKeysymToString(sym) : nullptr;
    if (!name) return {};
    parts << QString::fromLatin1(name);
    return parts.join('+');
}

// Accepts session_handle as an object path or as a plain string, since either may arrive in the
// results map.
QString sessionPathFrom(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) {
        const QString path = qvariant_cast<QDBusObjectPath>(value).path();
        if (!path.isEmpty()) return path;
    }
    return value.toString();
}

class PortalKeySource;

// Receives the portal's signals for one session on the main thread.
class ShortcutSignals : public QObject {
    Q_OBJECT
public:
    explicit ShortcutSignals(PortalKeySource* owner) : owner_(owner) {}

public Q_SLOTS:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);
    void onClosed(const QVariantMap& details);

private:
    PortalKeySource* owner_;
};

class PortalKeySource final : public KeySource {
public:
    // Registration must come before any shortcut list is marshalled in start().
    explicit PortalKeySource(PortalKeySourceOptions options) : options_(std::move(options)) {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
    }
    ~PortalKeySource() override { stop(); }

    // Throws PortalUnavailableError for a lone modifier or unknown key, a missing portal, a portal
    // that already refused, or a failed request. handler_ is set only after binding succeeds, so
    // events that arrive earlier are dropped.
    void start(std::vector<KeyCombination> /*swallow*/, Handler handler) override {
        stop();
        const KeyCombination combination = options_.combination;
        if (isModifierKeyCode(combination.keyCode) || combination.keyCode == keyCodes::unknown)
            throw PortalUnavailableError(std::string(platformText::portalLoneModifier));
        const QString trigger = preferredTrigger(combination);

        QDBusConnection bus = QDBusConnection::sessionBus();
        const uint version = portal::portalPresent(bus) ? portal::interfaceVersion(bus, kShortcutsInterface) : 0;
        if (version == 0) throw PortalUnavailableError(std::string(platformText::portalShortcutsMissing));
        // Throws without asking again, so the retry loop does not bring the desktop's dialog back
        // for the same portal.
        if (!refusingPortal().isEmpty() && refusingPortal() == portalOwner(bus))
            throw PortalUnavailableError(std::string(platformText::portalShortcutRefused));
        std::cout << "[Keys] Desktop portal GlobalShortcuts version " << version << std::endl;

        const auto created = portal::request(
            bus, kShortcutsInterface, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), portal::newToken()}}, options_.replyTimeoutMs);
        // Nothing is open yet on failure here, so there is nothing to close.
        fail(created);
        const QString session = sessionPathFrom(created.response->results.value(QStringLiteral("session_handle")));
        if (session.isEmpty()) throw PortalUnavailableError(std::string(platformText::portalShortcutsMissing));
        session_ = session;

        // Signals are taken once start() has returned (see activated()).
        signals_ = std::make_unique<ShortcutSignals>(this);
        // Connected before BindShortcuts. Closed is matched on session_'s path, so session_ must
        // be set first.
        connectSignals(bus, true);

        PortalShortcuts shortcuts{{QString::fromLatin1(kShortcutId),
                                   {{QStringLiteral("description"), QStringLiteral("Dictate (hold to talk)")}}}};
        if (!trigger.isEmpty()) shortcuts.first().properties.insert(QStringLiteral("preferred_trigger"), trigger);
        const auto bound = portal::request(bus, kShortcutsInterface, QStringLiteral("BindShortcuts"),
                                           {QVariant::fromValue(QDBusObjectPath(session_)),
                                            QVariant::fromValue(shortcuts), QString()},
                                           {}, options_.replyTimeoutMs);
        // Binding failed after the session was created: stop() closes that session before the
        // error goes on.
        try {
            fail(bound);
        } catch (...) {
            stop();
            throw;
        }
        handler_ = std::move(handler);
        std::cout << "[Keys] Dictation key bound through the desktop portal"
                  << (trigger.isEmpty() ? std::string() : " (" + trigger.toStdString() + ")") << std::endl;
        notice(platformText::portalPathLimits);
    }

    // handler_ is cleared first, so a signal delivered during teardown emits nothing. A held key
    // gets no key-up here; the press state is only reset, so the next start begins released. Close
    // blocks for up to 2000 ms.
    void stop() override {
        handler_ = nullptr;
        if (session_.isEmpty()) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        connectSignals(bus, false);
        signals_.reset();
        bus.call(QDBusMessage::createMethodCall(portal::kService, session_, kSessionInterface, QStringLiteral("Close")),
                 QDBus::Block, 2000);
        session_.clear();
        down_ = false;
        toggling_ = false;
    }

    // Hold mode: the first Activated is key-down. A repeat while down_ is set switches to toggling
    // and ends the press, so presses alternate between down and up.
    void activated(const QString& session, const QString& id) {
        // Not while binding: the press state must begin with a handler to hear its release.
        if (!handler_ || session != session_ || id != QLatin1String(kShortcutId)) return;
        if (!down_) {
            down_ = true;
            emitKey(KeyEventType::keyDown);
            return;
        }
        // A second Activated without a Deactivated: this desktop never reports
        // the release, so each press toggles from now on.
        if (!toggling_) {
            toggling_ = true;
            notice(platformText::portalToggleNotice);
        }
        down_ = false;
        emitKey(KeyEventType::keyUp);
    }

    // A Deactivated shows the desktop does report releases, so toggling_ is cleared and the notice
    // may be shown again if toggling reappears.
    void deactivated(const QString& session, const QString& id) {
        if (!handler_ || session != session_ || id != QLatin1String(kShortcutId)) return;
        toggling_ = false;
        if (!down_) return;
        down_ = false;
        emitKey(KeyEventType::keyUp);
    }

    // The portal ended the session on its own. A held key is released so the listener does not
    // stay pressed. The signals are disconnected while session_ still holds the path Closed was
    // matched on, then session_ is cleared, so a later stop() skips Close.
    void closed() {
        if (down_) {
            down_ = false;
            emitKey(KeyEventType::keyUp);
        }
        notice(platformText::portalSessionClosed);
        QDBusConnection bus = QDBusConnection::sessionBus();
        connectSignals(bus, false);
        session_.clear();
    }

private:
    // No response at all means the portal is unusable. Any nonzero response code, which includes
    // the user cancelling, records the current portal owner as refusing.
    void fail(const portal::CallResult& result) {
        if (!result.response) {
            std::cout << "[Keys] Desktop portal: " << result.error.toStdString() << std::endl;
            throw PortalUnavailableError(std::string(platformText::portalShortcutsMissing));
        }
        if (result.response->code != 0) {
            refusingPortal() = portalOwner(QDBusConnection::sessionBus());
            throw PortalUnavailableError(std::string(platformText::portalShortcutRefused));
        }
    }

    void connectSignals(QDBusConnection& bus, bool on) {
        if (!signals_) return;
        struct Signal {
            const char* path;
            const char* interface;
            const char* name;
            const char* slot;
        };
        // Kept alive across the loop: the entries point into this buffer.
        const QByteArray sessionPath = session_.toUtf8();
        const Signal all[] = {
            {portal::kPath, kShortcutsInterface, "Activated",
             SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))},
            {portal::kPath, kShortcutsInterface, "Deactivated",
             SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap))},
            {sessionPath.constData(), kSessionInterface, "Closed", SLOT(onClosed(QVariantMap))},
        };
        for (const Signal& s : all) {
            if (on)
                bus.connect(portal::kService, s.path, s.interface, s.name, signals_.get(), s.slot);
            else
                bus.disconnect(portal::kService, s.path, s.interface, s.name, signals_.get(), s.slot);
        }
    }

    // Reports the configured combination, whatever trigger the desktop actually bound, with
    // steady-clock seconds as the time.
    void emitKey(KeyEventType type) {
        if (!handler_) return;
        KeyEvent event;
        event.type = type;
        event.keyCode = options_.combination.keyCode;
        event.flags = options_.combination.flags;
        event.time = steadySeconds();
        handler_(event);
    }

    // Always logged; passed on only when the options supply a callback.
    void notice(std::string_view text) const {
        std::cout << "[Keys] " << text << std::endl;
        if (options_.notice) options_.notice(std::string(text));
    }

    PortalKeySourceOptions options_;
    Handler handler_;
    QString session_;
    std::unique_ptr<ShortcutSignals> signals_;
    bool down_ = false;
    bool toggling_ = false;
};

// The timestamp and options are dropped; emitKey stamps its own time.
void ShortcutSignals::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    owner_->activated(session.path(), id);
}
void ShortcutSignals::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                    const QVariantMap&) {
    owner_->deactivated(session.path(), id);
}
void ShortcutSignals::onClosed(const QVariantMap&) { owner_->closed(); }

}  // namespace

std::unique_ptr<KeySource> makePortalKeySource(PortalKeySourceOptions options) {
    return std::make_unique<PortalKeySource>(std::move(options));
}

}  // namespace talvex

#include "PortalKeySource.moc"
