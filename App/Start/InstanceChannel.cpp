/*
 * Lets a second start on the same data folder find the first one and ask it to show itself. Both
 * sides derive the same socket name from the folder with instanceServerName. The later start calls
 * askToRaise, which blocks under one deadline shared by all its steps, while InstanceServer
 * answers from its event loop through signals. The exchange is one fixed request and one fixed
 * answer, whose lengths bound every read of the protocol. A start should ask first and listen
 * after `noServer`, because listen may remove a socket that is in the way.
 */
#include "Start/InstanceChannel.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <system_error>

namespace zorva::app {

namespace {

// sizeof counts the closing NUL, which is not sent: "raise\n" is 6 bytes and "ok\n" is 3.
constexpr qsizetype requestLength = sizeof(raiseRequest) - 1;
constexpr qsizetype answerLength = sizeof(raiseAnswer) - 1;

// Never below zero, because Qt's wait functions take -1 as no time limit.
int remainingMilliseconds(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

QString instanceServerName(const std::filesystem::path &dataFolder) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(dataFolder, error);
    // When the path cannot be made canonical the folder is used as given, so a name always comes
    // out.
    const std::string key = (error ? dataFolder : canonical).string();
    // A digest gives a name of fixed length whatever the path's length: 6 characters of prefix and
    // 24 of hex make 30.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    const QString file = QStringLiteral("zorva-") + QString::fromLatin1(digest);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QFileInfo runtimeFolder(QString::fromLocal8Bit(runtime));
    // Room for the socket's name within sockaddr_un's 108 bytes.
    if (!runtime.isEmpty() && runtimeFolder.isAbsolute() && runtimeFolder.isDir() &&
        runtime.size() < 70) {
        return QDir(runtimeFolder.absoluteFilePath()).filePath(file);
    }
    // The temporary folder is shared between users, so the user's id keeps their names apart.
    return file + QLatin1Char('-') + QString::number(::getuid());
}

RaiseOutcome askToRaise(const QString &name, std::chrono::milliseconds deadline) {
    // One end point for connecting, writing and reading, so the steps together stay within the
    // deadline.
    const auto end = std::chrono::steady_clock::now() + deadline;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(remainingMilliseconds(end))) {
        return socket.error() == QLocalSocket::SocketTimeoutError ? RaiseOutcome::silent
                                                                  : RaiseOutcome::noServer;
    }
    socket.write(raiseRequest, requestLength);
    // The wait can also return false because nothing was left to write; only bytes still queued
    // mean a failure.
    if (!socket.waitForBytesWritten(remainingMilliseconds(end)) && socket.bytesToWrite() > 0) {
        return RaiseOutcome::silent;
    }
    QByteArray answer;
    // The answer may come in pieces. Data already buffered is read before waiting, as
    // waitForReadyRead waits for new data.
    while (answer.size() < answerLength) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remainingMilliseconds(end))) {
            return RaiseOutcome::silent;
        }
        answer += socket.read(answerLength - answer.size());
    }
    return answer == QByteArray(raiseAnswer, answerLength) ? RaiseOutcome::raised
                                                           : RaiseOutcome::silent;
}

InstanceServer::InstanceServer(QString name, std::function<void()> raise, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_raise(std::move(raise)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.setMaxPendingConnections(4);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

bool InstanceServer::listen() {
    if (m_server.listen(m_name)) {
        return true;
    }
    // Other errors, such as a missing permission, would not be cured by removing the socket.
    if (m_server.serverError() != QAbstractSocket::AddressInUseError) {
        return false;
    }
    // Only called once no one answered on it: what is left is a dead instance's socket.
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
}

void InstanceServer::accept() {
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        client->setParent(this);
        client->setReadBufferSize(requestLength);
        // Shared with the handler below, so the bytes gathered so far last as long as the
        // connection.
        auto received = std::make_shared<QByteArray>();
        auto *timeout = new QTimer(client);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, client, &QLocalSocket::abort);
        // Also runs on after the answer, so a client that never takes it or never closes is cut
        // off too.
        timeout->start(clientTimeout);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, client, [this, client, received] {
            *received += client->read(requestLength - received->size());
            const QByteArray expected = QByteArray(raiseRequest, requestLength);
            // Checks the bytes so far as a prefix: "rai" waits for more, while "rax" ends the
            // connection at once.
            if (!expected.startsWith(*received)) {
                client->abort();
                return;
            }
            if (received->size() < requestLength) {
                return;
            }
            // Answered once; whatever else the client sends is never read.
            QObject::disconnect(client, &QLocalSocket::readyRead, nullptr, nullptr);
            if (m_raise) {
                m_raise();
            }
            client->write(raiseAnswer, answerLength);
            // Closes after the queued answer has been written, where abort would drop it.
            client->disconnectFromServer();
        });
    }
}

} // namespace zorva::app
