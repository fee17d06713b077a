/*
 * Runs the desktop appearance reader against a settings portal played by the test on the session
 * bus. The fixture owns a second connection for that service, so the reader talks to it as to
 * another process: a test fills in values, publishes the service, then starts a reader and waits
 * until it is ready. Values, their absence, silence and wrong types must all end in a usable
 * scheme. Later changes arrive as signals, and only those from the portal's own connection count.
 */
#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace zorva::design {
namespace {
namespace desktopAppearanceTests {

// A Settings service of the test's own, on its own connection to the private bus.
class FakeSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Settings by group and key; a pair that is absent is answered with an error, as for a setting
    // the desktop does not have.
    std::map<std::pair<QString, QString>, QVariant> values;
    bool answers = true;

public Q_SLOTS:
    // Called over the bus, since publish() exports the slots. Once a delayed or error reply is
    // chosen, QtDBus does not send the returned value, so the empty ones are only there to satisfy
    // the signature.
    QDBusVariant Read(const QString &group, const QString &key) {
        if (!answers) {
            setDelayedReply(true); // and never reply
            return {};
        }
        const auto found = values.find({group, key});
        if (found == values.end()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such setting"));
            return {};
        }
        // Wrapped twice, as older portals answer.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }
};

class DesktopAppearanceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
        // A named connection of its own gives the service a different address on the bus from the
        // reader's shared one.
        m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
        ASSERT_TRUE(m_service->isConnected());
    }
    // The service object goes before the connection: the connection's thread ends its own
    // part later, when nothing of the object is left for it to touch.
    void TearDown() override {
        m_service->unregisterObject(DesktopAppearance::portalPath());
        m_service->unregisterService(DesktopAppearance::portalService());
        m_settings.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    void publish() {
        // The object goes up before the name, so whoever finds the name finds the object behind
        // it. Settings are filled in before this, as the reader may ask as soon as it starts.
        ASSERT_TRUE(m_service->registerObject(DesktopAppearance::portalPath(), m_settings.get(),
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_service->registerService(DesktopAppearance::portalService()));
    }

    // Takes the connection as an argument, so a test can send the same signal from the portal or
    // from a stranger. The value is wrapped once here, where Read wraps it twice.
    static void emitChange(QDBusConnection &connection, const QString &group, const QString &key,
                           const QVariant &value) {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopAppearance::portalPath(),
                                                         DesktopAppearance::settingsInterface(),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(connection.send(signal));
    }

    static void waitReady(DesktopAppearance &reader) {
        QSignalSpy ready(&reader, &DesktopAppearance::ready);
        reader.start();
        // QSignalSpy::wait counts only signals that arrive while it waits, so ready has to come
        // from the event loop after start() has returned, even when there is no bus to ask.
        ASSERT_TRUE(ready.wait(10000));
        EXPECT_TRUE(reader.isReady());
    }

    std::unique_ptr<FakeSettings> m_settings = std::make_unique<FakeSettings>();
    std::unique_ptr<QDBusConnection> m_service;
};

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString scheme = QStringLiteral("color-scheme");

TEST_F(DesktopAppearanceTest, ReadsTheInitialSchemeAndReduceMotion) {
    // An unsigned 1 means dark; the tests below expect light for 0 and 2.
    m_settings->values[{appearance, scheme}] = QVariant::fromValue(1U);
    m_settings->values[{QStringLiteral("org.gnome.desktop.interface"),
                        QStringLiteral("enable-animations")}] = false;
    publish();
    DesktopAppearance reader(QDBusConnection::sessionBus());
    waitReady(reader);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::dark);
    // Animations switched off in the desktop turn into a wish for less motion.
    EXPECT_TRUE(reader.reduceMotion());
}

TEST_F(DesktopAppearanceTest, KdeAnimationFactorZeroReducesMotionAndOtherSchemesAreLight) {
    m_settings->values[{appearance, scheme}] = QVariant::fromValue(2U);
    // This desktop gives a factor for the length of animations instead of a switch, and 0 leaves
    // none.
    m_settings->values[{QStringLiteral("org.kde.kdeglobals.KDE"),
                        QStringLiteral("AnimationDurationFactor")}] = 0.0;
    publish();
    DesktopAppearance reader(QDBusConnection::sessionBus());
    waitReady(reader);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::light);
    EXPECT_TRUE(reader.reduceMotion());
}

TEST_F(DesktopAppearanceTest, FollowsChangesFromThePortalOnlyAndAnOverrideWins) {
    m_settings->values[{appearance, scheme}] = QVariant::fromValue(0U);
    publish();
    DesktopAppearance reader(QDBusConnection::sessionBus());
    ZorvaAppearance target;
    // Joins reader and appearance by the signal, so a change on the bus reaches the target without
    // further calls.
    QObject::connect(&reader, &DesktopAppearance::colorSchemeChanged, &target,
                     &ZorvaAppearance::setDesktopScheme);
    waitReady(reader);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::light);

    // Another peer on the bus may not speak for the portal. A round trip on its connection
    // makes sure the bus has its signal before the portal's.
    QDBusConnection impostor =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    emitChange(impostor, appearance, scheme, QVariant::fromValue(1U));
    ASSERT_TRUE(impostor.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
    // The change of motion serves as a marker: it is sent after the stranger's signal, so once it
    // has arrived, a scheme still light shows that the stranger was ignored.
    QSignalSpy motion(&reader, &DesktopAppearance::reduceMotionChanged);
    emitChange(*m_service, QStringLiteral("org.kde.kdeglobals.KDE"),
               QStringLiteral("AnimationDurationFactor"), 0.0);
    ASSERT_TRUE(motion.wait(10000));
    EXPECT_EQ(reader.colorScheme(), ColorScheme::light);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));

    QSignalSpy changes(&reader, &DesktopAppearance::colorSchemeChanged);
    emitChange(*m_service, appearance, scheme, QVariant::fromValue(1U));
    ASSERT_TRUE(changes.wait(10000));
    EXPECT_EQ(reader.colorScheme(), ColorScheme::dark);
    EXPECT_EQ(target.colorScheme(), ColorScheme::dark);

    target.setSchemeOverride(ColorScheme::light);
    EXPECT_EQ(target.colorScheme(), ColorScheme::light);
    // Lifting the override brings back dark, the last scheme the desktop reported, so it was kept
    // while the override hid it.
    target.setSchemeOverride(std::nullopt);
    EXPECT_EQ(target.colorScheme(), ColorScheme::dark);
}

TEST_F(DesktopAppearanceTest, APortalThatNeverAnswersMeansLightAfterTheTimeout) {
    m_settings->answers = false;
    publish();
    // Waits 200 milliseconds for the answer, well within the 10 seconds waitReady allows.
    DesktopAppearance reader(QDBusConnection::sessionBus(), 200);
    waitReady(reader);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::light);
    EXPECT_FALSE(reader.reduceMotion());
}

TEST_F(DesktopAppearanceTest, NoPortalOrNoBusMeansLight) {
    // publish() is not called here, so the bus is there but the portal's name has no owner.
    DesktopAppearance reader(QDBusConnection::sessionBus());
    waitReady(reader);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::light);

    // A connection name that was not opened gives a connection without a bus, and the reader must
    // still report that it is ready.
    DesktopAppearance offline(QDBusConnection(QStringLiteral("not-connected")));
    waitReady(offline);
    EXPECT_EQ(offline.colorScheme(), ColorScheme::light);
}

TEST_F(DesktopAppearanceTest, MistypedValuesAreIgnored) {
    // The scheme should be an unsigned number and the animation switch a boolean. Text in their
    // place is not converted, so both settings keep their defaults: light, and motion not reduced.
    m_settings->values[{appearance, scheme}] = QStringLiteral("dark");
    m_settings->values[{QStringLiteral("org.gnome.desktop.interface"),
                        QStringLiteral("enable-animations")}] = QStringLiteral("no");
    publish();
    DesktopAppearance reader(QDBusConnection::sessionBus());
    waitReady(reader);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::light);
    EXPECT_FALSE(reader.reduceMotion());
}

} // namespace desktopAppearanceTests
} // namespace
} // namespace zorva::design

#include "DesktopAppearanceTests.moc"
