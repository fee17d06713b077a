/*
 * Asks the desktop portal over D-Bus for three settings and reduces the answers to one colour
 * scheme and one reduce-motion result. start() subscribes to changes and then sends the reads;
 * replies and later change signals both end in take(), which updates the fields and emits only
 * when a result differs. m_pending counts the reads still open, and ready() goes out when it falls
 * to zero. Replies arrive through the event loop, so none is handled inside start() itself.
 */
#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <cmath>

namespace zorva::design {
namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeKey = QStringLiteral("enable-animations");
const QString kdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kdeKey = QStringLiteral("AnimationDurationFactor");

// Older portals wrap the value in a second variant.
QVariant unwrap(QVariant value) {
    // Peels at most four layers, so a value nested deeper comes back still wrapped; a plain value
    // passes through unchanged.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

const QString &DesktopAppearance::portalService() {
    static const QString value = QStringLiteral("org.freedesktop.portal.Desktop");
    return value;
}
const QString &DesktopAppearance::portalPath() {
    static const QString value = QStringLiteral("/org/freedesktop/portal/desktop");
    return value;
}
const QString &DesktopAppearance::settingsInterface() {
    static const QString value = QStringLiteral("org.freedesktop.portal.Settings");
    return value;
}

DesktopAppearance::DesktopAppearance(QDBusConnection connection, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_timeoutMs(timeoutMs) {}

void DesktopAppearance::start() {
    if (m_started) {
        return;
    }
    // Set before the connection check: without a bus isReady() is true at once, while ready()
    // follows from the event loop.
    m_started = true;
    if (!m_connection.isConnected()) {
        // Queued, so a caller connected after start() still hears it.
        QTimer::singleShot(0, this, [this] { Q_EMIT ready(); });
        return;
    }
    // QtDBus finds the slot's argument types by name: QDBusVariant has none until it is
    // registered, and in a program that has not used it yet the connection would fail, so
    // that no change of the desktop would ever arrive.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing before the reads leaves no gap in which a change made after a read was answered
    // could go unheard.
    m_connection.connect(portalService(), portalPath(), settingsInterface(),
                         QStringLiteral("SettingChanged"), this,
                         SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(appearanceGroup, schemeKey);
    read(gnomeGroup, gnomeKey);
    read(kdeGroup, kdeKey);
}

void DesktopAppearance::read(const QString &group, const QString &key) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService(), portalPath(), settingsInterface(), QStringLiteral("Read"));
    message << group << key;
    // Counted as each call is sent, so all three reads are open before the first reply is handled
    // and ready() cannot come after only one of them.
    ++m_pending;
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key](QDBusPendingCallWatcher *call) {
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // A failed or timed-out read leaves the field as it was but still counts down
                // below, so one missing setting cannot hold back ready().
                if (!reply.isError()) {
                    take(group, key, reply.value().variant());
                }
                call->deleteLater();
                finishOne();
            });
}

void DesktopAppearance::finishOne() {
    // take() has already run for this reply, so its change signals precede ready(), and isReady()
    // is true for whoever hears it.
    if (--m_pending == 0) {
        Q_EMIT ready();
    }
}

void DesktopAppearance::take(const QString &group, const QString &key, const QVariant &raw) {
    const QVariant value = unwrap(raw);
    // Two flags feed one result, so the result is compared, not the flags: if GNOME already
    // reduces motion, a KDE factor of 0 sets m_kdeReduce but emits nothing.
    const bool reduceBefore = reduceMotion();
    if (group == appearanceGroup && key == schemeKey) {
        bool ok = false;
        const uint code = value.toUInt(&ok);
        // 1 prefers dark; 0 (no preference), 2 (prefers light) and anything else are light.
        const ColorScheme scheme = ok && code == 1 ? ColorScheme::dark : ColorScheme::light;
        if (scheme != m_scheme) {
            m_scheme = scheme;
            Q_EMIT colorSchemeChanged(scheme);
        }
    } else if (group == gnomeGroup && key == gnomeKey) {
        // Only a real bool counts; a value of another type keeps the earlier flag.
        if (value.metaType() == QMetaType::fromType<bool>()) {
            m_gnomeReduce = !value.toBool();
        }
    } else if (group == kdeGroup && key == kdeKey) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        m_kdeReduce = ok && std::isfinite(factor) && factor == 0.0;
    }
    if (reduceMotion() != reduceBefore) {
        Q_EMIT reduceMotionChanged(reduceMotion());
    }
}

void DesktopAppearance::onSettingChanged(const QString &group, const QString &key,
                                         const QDBusVariant &value) {
    take(group, key, value.variant());
}

} // namespace zorva::design
