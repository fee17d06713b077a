// The instance socket on its own: the one request raises, anything else is dropped unread, a
// silent client is let go, and a socket left by a dead instance is replaced.
#include "Start/InstanceChannel.hpp"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

namespace zorva::app {
namespace {

// Only a broken test waits this long.
constexpr int deadline = 20000;

class InstanceChannel : public ::testing::Test {
protected:
    InstanceChannel()
        : name(instanceServerName(std::string("/data folder ") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , server(name, [this] { ++raised; }) {}

    // A blocking ask on a worker while the server's event loop runs here.
    RaiseOutcome ask() {
        auto outcome = std::async(std::launch::async, [this] {
            return askToRaise(name, std::chrono::milliseconds(1000));
        });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            deadline));
        return outcome.get();
    }
    // Whether the server closed a client that sent `bytes`.
    bool dropped(const QByteArray &bytes) {
        QLocalSocket client;
        client.connectToServer(name);
        if (!client.waitForConnected(deadline)) {
            return false;
        }
        client.write(bytes);
        client.flush();
        return QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; },
                               deadline);
    }

    QString name;
    int raised = 0;
    InstanceServer server;
};

TEST_F(InstanceChannel, TheRequestRaisesAndNobodyListeningIsSaid) {
    EXPECT_EQ(ask(), RaiseOutcome::noServer);
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(ask(), RaiseOutcome::raised);
    EXPECT_EQ(ask(), RaiseOutcome::raised);
    EXPECT_EQ(raised, 2);
}

TEST_F(InstanceChannel, GarbageOversizedAndSilentClientsAreDroppedUnanswered) {
    ASSERT_TRUE(server.listen());
    EXPECT_TRUE(dropped("hello\n"));
    EXPECT_TRUE(dropped(QByteArray(1 << 20, 'r')));
    EXPECT_TRUE(dropped("rai"));
    EXPECT_TRUE(dropped(QByteArray()));
    EXPECT_EQ(raised, 0);
    // The request once; what follows it is never read.
    EXPECT_TRUE(dropped(QByteArray("raise\n") + QByteArray(4096, 'x')));
    EXPECT_EQ(raised, 1);
}

TEST_F(InstanceChannel, ADeadInstancesSocketIsReplaced) {
    // A socket file nobody listens on, as SIGKILL leaves it.
    const QByteArray path = name.toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path.toStdString()));

    EXPECT_EQ(ask(), RaiseOutcome::noServer);
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(ask(), RaiseOutcome::raised);
    EXPECT_EQ(raised, 1);
}

TEST(InstanceServerName, NamesTheFolderInTheRuntimeFolder) {
    const QString a = instanceServerName("/home/someone/.local/share/TEVK Zorva/Data");
    EXPECT_EQ(a, instanceServerName("/home/someone/.local/share/TEVK Zorva/Data"));
    EXPECT_NE(a, instanceServerName("/home/someone else/.local/share/TEVK Zorva/Data"));
    EXPECT_TRUE(a.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR"))) << a.toStdString();
    EXPECT_LT(a.toUtf8().size(), 108);
}

} // namespace
} // namespace zorva::app
