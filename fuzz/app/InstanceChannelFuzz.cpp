// The second-instance channel's bytes, both ways. The first byte picks the side. The first
// instance's server, given what a client sends in pieces (the next byte chooses their sizes),
// raises its window once exactly when the bytes begin with the request, answers the exact
// request and answers nothing else, and never waits on a client that has gone. A later start asking
// to raise, given what a server answers, reports the window raised exactly when the answer begins
// with "ok\n".
#include "Start/InstanceChannel.hpp"
#include "catalog/PrivateFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

using namespace zorva;

namespace {

int raised = 0;

app::InstanceServer &server() {
    static const auto made = [] {
        auto server = std::make_unique<app::InstanceServer>(
            QString::fromStdString((fuzz::privateFolder() / "server").string()), [] { ++raised; });
        if (!server->listen()) {
            std::abort();
        }
        return server;
    }();
    return *made;
}

void drain(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    } while (timer.elapsed() < milliseconds);
}

void asClient(std::string_view sizes, std::string_view bytes) {
    const int before = raised;
    QLocalSocket client;
    client.connectToServer(server().fullServerName());
    if (!client.waitForConnected(1000)) {
        std::abort();
    }
    std::size_t turn = 0;
    for (std::string_view rest = bytes; !rest.empty(); ++turn) {
        const std::size_t size = std::min<std::size_t>(
            rest.size(), sizes.empty()
                             ? rest.size()
                             : 1 + static_cast<unsigned char>(sizes[turn % sizes.size()]) % 8);
        client.write(rest.data(), static_cast<qint64>(size));
        client.flush();
        rest.remove_prefix(size);
        drain(0);
    }
    const bool asked = bytes.starts_with(app::raiseRequest);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // The answer, or the server's hanging up on bytes that are not the request.
    while (timer.elapsed() < 5000 && client.state() == QLocalSocket::ConnectedState &&
           answer.size() < 3 &&
           (asked || std::string_view(app::raiseRequest).starts_with(bytes) == false)) {
        drain(1);
        answer += client.readAll();
    }
    answer += client.readAll();
    client.abort();
    drain(2);
    const int count = raised - before;
    // The server reads the request's length only: after bytes it never reads, its hanging up
    // may reset the connection before the answer is read, so only the exact request is sure of
    // one.
    const bool exact = bytes == app::raiseRequest;
    if (count != (asked ? 1 : 0) || (exact && answer != QByteArray(app::raiseAnswer)) ||
        (!exact && !answer.isEmpty() && answer != QByteArray(app::raiseAnswer)) ||
        (!asked && !answer.isEmpty())) {
        std::fprintf(stderr, "raised %d times for %s request, answered \"%s\" in %lld ms\n", count,
                     asked ? "a" : "no", answer.toStdString().c_str(),
                     static_cast<long long>(timer.elapsed()));
        __builtin_trap();
    }
}

// A server of one connection on its own thread: reads what is sent, answers with `bytes`.
void asAskingStart(std::string_view bytes) {
    const std::string path = (fuzz::privateFolder() / "answering").string();
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0) {
        std::abort();
    }
    std::thread answering([listener, bytes] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        char request[16];
        (void)::recv(peer, request, sizeof(request), 0);
        (void)::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(peer, SHUT_RDWR);
        ::close(peer);
    });
    const auto outcome =
        app::askToRaise(QString::fromStdString(path), std::chrono::milliseconds(300));
    answering.join();
    ::close(listener);
    const bool ok = bytes.starts_with(app::raiseAnswer);
    if ((outcome == app::RaiseOutcome::raised) != ok || outcome == app::RaiseOutcome::noServer) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static const auto application = std::make_unique<QCoreApplication>(*argc, *argv);
    (void)server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char *>(data) + 2, size - 2);
    if (data[0] % 2 == 0) {
        asClient(std::string_view(reinterpret_cast<const char *>(data) + 1, 1),
                 input.substr(0, 64));
    } else {
        asAskingStart(input.substr(0, 64));
    }
    return 0;
}
