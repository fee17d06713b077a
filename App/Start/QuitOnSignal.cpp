/*
 * Turns SIGTERM and SIGINT into an ordinary callback on the event loop. The handler writes a byte
 * to one end of a socket pair; a notifier watching the other end drains it and calls `quit`. The
 * two descriptors are global because a signal handler has no object to reach them through, so two
 * of these objects at once would overwrite each other's.
 */
#include "Start/QuitOnSignal.hpp"

#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace zorva::app {

namespace {

// The write end for the handler, the read end for the notifier.
std::array<int, 2> pipeEnds{-1, -1};

extern "C" void onQuitSignal(int) {
    // A signal can land between a failed call and its errno check, so errno is put back. The write
    // does not block, and if the pair is full a wake-up is already waiting.
    const int saved = errno;
    const char byte = 1;
    (void)!::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

QuitOnSignal::QuitOnSignal(std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , m_quit(std::move(quit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds.data()) !=
        0) {
        throw std::runtime_error("cannot make the signal pipe");
    }
    m_notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Empties the socket, so several signals that arrived together lead to one call of `quit`.
        std::array<char, 16> drained{};
        while (::read(pipeEnds[1], drained.data(), drained.size()) > 0) {
        }
        if (m_quit) {
            m_quit();
        }
    });
    // Installed last, once there is a descriptor to write to and a notifier to hear it.
    setHandler(&onQuitSignal);
}

QuitOnSignal::~QuitOnSignal() {
    // The reverse order of the constructor: no handler may write to a closed descriptor, and no
    // notifier may watch one.
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds = {-1, -1};
}

} // namespace zorva::app
