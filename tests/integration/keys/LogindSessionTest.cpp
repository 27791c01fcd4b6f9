// Following the login session's state, against a stand-in logind on the test
// session bus that speaks its interfaces (Manager.GetSessionByPID, the
// Session's Active and LockedHint properties and their PropertiesChanged).
#include "platform/linux/evdev/LogindSession.h"

#include "EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>
#include <vector>

namespace talvex {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

class StandInSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    explicit StandInSession(QDBusConnection bus) : bus_(std::move(bus)) {}
    bool active() const { return active_; }
    bool lockedHint() const { return locked_; }
    // Changes a property and announces it as logind does. Any thread.
    void set(const QString& name, bool value) {
        (name == QStringLiteral("Active") ? active_ : locked_) = value;
        QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{name, value}} << QStringList{};
        bus_.send(signal);
    }

private:
    QDBusConnection bus_;
    std::atomic<bool> active_{true};
    std::atomic<bool> locked_{false};
};

class StandInManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    std::atomic<uint> askedFor{0};
    std::atomic<int> calls{0};
public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid) {
        askedFor = pid;
        ++calls;
        return QDBusObjectPath(kSessionPath);
    }
};

class LogindSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "needs a session bus (scripts/with-desktop.sh)";
    }
    // The stand-in on a connection and a thread of its own, as a separate
    // service would be (the watch's calls block the main thread).
    void startStandIn() {
        standIn = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind-stand-in")));
        session = std::make_unique<StandInSession>(*standIn);
        thread.start();
        manager.moveToThread(&thread);
        session->moveToThread(&thread);
        ASSERT_TRUE(standIn->registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(standIn->registerObject(kSessionPath, session.get(), QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(standIn->registerService(kService));
    }
    void TearDown() override {
        if (standIn) {
            standIn->unregisterService(kService);
            standIn->unregisterObject(kSessionPath);
            standIn->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("logind-stand-in"));
            standIn.reset();
            thread.quit();
            thread.wait();
            session.reset();
        }
    }

    QThread thread;
    StandInManager manager;
    std::unique_ptr<QDBusConnection> standIn;
    std::unique_ptr<StandInSession> session;
};

TEST_F(LogindSessionTest, ReadingStopsWhileInactiveOrLockedAndResumesAfter) {
    startStandIn();
    std::vector<bool> changes;
    evdev::LogindSession watch([&](bool mayRead) { changes.push_back(mayRead); }, QDBusConnection::sessionBus());
    ASSERT_TRUE(watch.watch());
    EXPECT_EQ(manager.calls.load(), 1);
    EXPECT_EQ(manager.askedFor.load(), uint(::getpid()));
    EXPECT_TRUE(watch.mayRead());
    EXPECT_TRUE(changes.empty());

    struct Step {
        const char* property;
        bool value;
        std::vector<bool> changesAfter;
    };
    const Step steps[] = {
        {"LockedHint", true, {false}},          // screen locked
        {"Active", false, {false}},             // and switched away: still no reading, no second report
        {"LockedHint", false, {false}},         // unlocked in the background: still inactive
        {"Active", true, {false, true}},        // back in front
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.property) + "=" + (step.value ? "true" : "false"));
        session->set(QString::fromLatin1(step.property), step.value);
        // Wait until the watch has seen this change (the state it reports is the stand-in's).
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return watch.mayRead() == (session->active() && !session->lockedHint());
        }));
        testing::processEventsFor(100);
        EXPECT_EQ(changes, step.changesAfter);
    }
}

TEST_F(LogindSessionTest, WithoutLogindReadingGoesOn) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
    std::vector<bool> changes;
    evdev::LogindSession watch([&](bool mayRead) { changes.push_back(mayRead); }, QDBusConnection::sessionBus());
    EXPECT_FALSE(watch.watch());
    EXPECT_TRUE(watch.mayRead());
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace talvex

#include "LogindSessionTest.moc"
