/*
 * Three entry points each build a D-Bus message and pass it to one sender together with a closure
 * to run if that message fails. File-manager calls carry URIs, while portal calls carry open
 * descriptors. Closures capture their URLs by value, because a failure reply can arrive long after
 * the entry point has returned.
 */
#include "ZorvaUI/Shared/ShareServices.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace zorva::ui::ShareServices {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Sends the call; `fallback` runs on the GUI thread when it fails.
void call(const QDBusMessage &message, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus the fallback runs at once, before this function returns; otherwise it waits
    // for an error reply.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher *finished) {
                         // The watcher has no parent and must free itself. Deletion is deferred
                         // because it is still emitting its signal, so the fallback stored in that
                         // connection remains usable below.
                         finished->deleteLater();
                         if (finished->isError()) {
                             fallback();
                         }
                     });
}

void openEach(const QList<QUrl> &files) {
    for (const QUrl &file : files) {
        QDesktopServices::openUrl(file);
    }
}

// A descriptor of the file for the portal, read-only; invalid when it cannot be opened.
QDBusUnixFileDescriptor descriptor(const QUrl &file) {
    const QByteArray path = QFile::encodeName(file.toLocalFile());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    QDBusUnixFileDescriptor wrapped;
    if (fd >= 0) {
        // The wrapper takes over `fd` itself instead of duplicating it, so it must not be closed
        // here. Copies of the wrapper share it, and the last one to go closes it.
        wrapped.giveFileDescriptor(fd);
    }
    return wrapped;
}

} // namespace

void reveal(const QList<QUrl> &files) {
    if (files.isEmpty()) {
        return;
    }
    QStringList uris;
    for (const QUrl &file : files) {
        uris.append(file.toString(QUrl::FullyEncoded));
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    message << uris << QString();
    // The fallback can open just one folder, so the first file decides which; the early return for
    // an empty list is what makes `front()` valid.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(files.front().toLocalFile()).absolutePath());
    call(message, [folder] { QDesktopServices::openUrl(folder); });
}

void openWith(const QList<QUrl> &files) {
    for (const QUrl &file : files) {
        const QDBusUnixFileDescriptor fd = descriptor(file);
        // The portal call needs a descriptor, so a file that cannot be opened is passed over and
        // the loop goes on with the next.
        if (!fd.isValid()) {
            continue;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.portal.OpenURI"),
            QStringLiteral("OpenFile"));
        message << QString() << QVariant::fromValue(fd)
                << QVariantMap{{QStringLiteral("ask"), true}};
        // Each file has its own message and its own fallback, so one failed request opens that
        // file alone.
        call(message, [file] { QDesktopServices::openUrl(file); });
    }
}

void email(const QList<QUrl> &files) {
    // Qt can marshal this list inside the options map only once its type is registered, so this
    // has to come before the send. Repeating it on later calls does no harm.
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    QList<QDBusUnixFileDescriptor> attachments;
    for (const QUrl &file : files) {
        QDBusUnixFileDescriptor fd = descriptor(file);
        if (fd.isValid()) {
            attachments.append(std::move(fd));
        }
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.portal.Email"),
        QStringLiteral("ComposeEmail"));
    message << QString()
            << QVariantMap{{QStringLiteral("attachment_fds"), QVariant::fromValue(attachments)}};
    // There is one request for the whole list, so a single failure opens every file, including
    // those that gave no descriptor.
    call(message, [files] { openEach(files); });
}

} // namespace zorva::ui::ShareServices
