/*
 * Runs a small HTTP server on the loopback interface, with one thread accepting and one more for
 * each connection. A worker reads a request head, records it, asks the test's handler for a reply
 * and writes it, then repeats until either side ends the connection. The handler runs on the
 * workers, so several connections can call it at the same time. One mutex guards the recorded
 * requests, the open descriptors and the list of workers.
 */
#include "ScriptedHTTPServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace zorva::testsupport {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    // Sizes go first, as this form of std::equal would read past a shorter `b`. The casts matter
    // because tolower is undefined for most negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would by default end
        // the whole test program.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // A send may take only part: if 4096 of 10000 bytes go out, the loop continues with the
        // other 5904.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to the end of a request head; absent when the peer closed or the server stops.
std::optional<std::string> readHead(int fd, std::string &pending, const std::stop_token &stop) {
    while (true) {
        // The buffer is searched before reading, since one recv can bring more than one head; what
        // follows the blank line stays in `pending` for the next call.
        if (const auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
            std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            return head;
        }
        pollfd watch{fd, POLLIN, 0};
        // Wakes every 50 ms so that an idle connection notices a stop.
        const int ready = ::poll(&watch, 1, 50);
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

ScriptedHTTPServer::Request parse(const std::string &head) {
    ScriptedHTTPServer::Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto space = first.find(' ');
    request.method = first.substr(0, space);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4.
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        // The head comes without its final line break, so on the last line lineEnd is npos: substr
        // takes the rest and the loop ends.
        const std::string line = head.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        // For an empty or all-space value the search gives npos, and the erase clears the string.
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    return request;
}

} // namespace

std::optional<std::string> ScriptedHTTPServer::Request::header(std::string_view name) const {
    for (const auto &[field, value] : headers) {
        if (sameName(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

ScriptedHTTPServer::ScriptedHTTPServer(Handler handler)
    : m_handler(std::move(handler)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::jthread([this](std::stop_token stop) { accept(stop); });
}

ScriptedHTTPServer::~ScriptedHTTPServer() {
    m_acceptor.request_stop();
    // The acceptor has to be gone first: a worker it added later would miss the stop requests
    // below.
    m_acceptor.join();
    {
        // Workers close their descriptors under this lock, so no number listed here can already
        // belong to another file.
        std::lock_guard lock(m_mutex);
        for (auto &worker : m_workers) {
            worker.request_stop();
        }
        // Unblocks a worker stuck writing to a client that stopped reading.
        for (const int fd : m_connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    m_stopped.notify_all();
    // Destroying the threads joins them. The lock must be free by now, as each worker takes it
    // again to remove its descriptor.
    m_workers.clear();
    ::close(m_listener);
}

std::string ScriptedHTTPServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<ScriptedHTTPServer::Request> ScriptedHTTPServer::requests() const {
    // The copy is made under the lock, so a test can read it while workers go on recording.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ScriptedHTTPServer::accept(const std::stop_token &stop) {
    while (!stop.stop_requested()) {
        pollfd watch{m_listener, POLLIN, 0};
        if (::poll(&watch, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        m_connections.push_back(fd);
        // A finished worker's thread object stays in the list until the destructor, as a thread
        // cannot join itself.
        m_workers.emplace_back([this, fd](std::stop_token workerStop) {
            serve(fd, workerStop);
            std::lock_guard closing(m_mutex);
            std::erase(m_connections, fd);
            ::close(fd);
        });
    }
}

void ScriptedHTTPServer::serve(int fd, const std::stop_token &stop) {
    std::string pending;
    while (const auto head = readHead(fd, pending, stop)) {
        Request request = parse(*head);
        {
            // Recorded before the handler runs, so a client that has its reply can count on the
            // request being listed. The lock is released first, which lets the handler call
            // requests().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        const Reply reply = m_handler(request);
        if (reply.raw) {
            if (sendAll(fd, *reply.raw) && reply.stall) {
                std::unique_lock lock(m_mutex);
                // The predicate is never true, so only a stop request ends the wait; the mutex is
                // free meanwhile.
                m_stopped.wait(lock, stop, [] { return false; });
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
        bool hasLength = false;
        for (const auto &[name, value] : reply.headers) {
            hasLength = hasLength || sameName(name, "Content-Length");
            out += name + ": " + value + "\r\n";
        }
        // With no length from either source, only closing the connection marks the end of the
        // body.
        const bool closes = !reply.contentLength && !hasLength;
        if (!hasLength && reply.contentLength) {
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        if (closes) {
            out += "Connection: close\r\n";
        }
        out += "\r\n";
        // Content-Length above still counts the whole body: 10 bytes with a cutAfter of 4 announce
        // 10 and send 4.
        const std::size_t bodyBytes =
            std::min(reply.body.size(), reply.cutAfter.value_or(reply.body.size()));
        // A HEAD reply keeps its headers but has no body, whose bytes the client could take for
        // the next reply.
        if (request.method != "HEAD") {
            out.append(reply.body, 0, bodyBytes);
        }
        if (!sendAll(fd, out)) {
            return;
        }
        // Tested before the close, so a reply with both cutAfter and stall hangs partway through
        // its body.
        if (reply.stall) {
            std::unique_lock lock(m_mutex);
            m_stopped.wait(lock, stop, [] { return false; });
            return;
        }
        if (reply.cutAfter || closes) {
            return;
        }
    }
}

} // namespace zorva::testsupport
