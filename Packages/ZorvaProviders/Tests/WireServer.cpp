/*
 * Routes GET and POST requests on any path to one handler, which records the request, picks the
 * scripted reply for its method and path, and streams the body piece by piece. Handlers run beside
 * the test's own thread, so routes, serve counts, recorded requests and gates share one mutex. The
 * reply is copied out under the lock and written without it, which lets a test call on() or
 * received() while a reply is held at a gate.
 */
#include "WireServer.hpp"

#include "TestPaths.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zorva::testsupport {

// Throws on a missing file, so that a misspelt name can't pass for an empty body. Binary mode
// keeps line ends as they are on disk.
std::string fixture(const std::string &name) {
    std::ifstream file(sourcePath(ZORVA_PROVIDER_FIXTURES) / name, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing fixture " + name);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The body isn't checked: tests also send HTML, broken JSON and empty text this way, all labelled
// application/json.
WireReply WireReply::json(std::string body, int status) {
    WireReply reply;
    reply.status = status;
    reply.pieces = {std::move(body)};
    return reply;
}

// The whole body is one piece, so a hold set on this reply would start after all of it was
// written.
WireReply WireReply::events(std::string body) {
    WireReply reply;
    reply.contentType = "text/event-stream";
    reply.pieces = {std::move(body)};
    return reply;
}

// Lowers the name to match the keys stored by answer(). If a header came several times, one of its
// values is returned.
std::optional<std::string> WireRequest::header(const std::string &name) const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = headers.find(lower);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

WireServer::WireServer() {
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        answer(request, response);
    };
    m_server.routes().Get(".*", handler);
    m_server.routes().Post(".*", handler);
}

// Runs before any member is destroyed, so handlers waiting on these gates are released before
// m_server goes.
WireServer::~WireServer() {
    std::lock_guard lock(m_mutex);
    for (const auto &gate : m_gates) {
        gate->open();
    }
}

// The gates sit behind unique_ptr, so a returned reference stays valid when the vector grows.
Gate &WireServer::newGate() {
    std::lock_guard lock(m_mutex);
    return *m_gates.emplace_back(std::make_unique<Gate>());
}

// Replaces the whole list for the route but leaves its serve count: a list of two set after one
// request begins with its second reply.
void WireServer::on(const std::string &method, const std::string &path,
                    std::vector<WireReply> replies) {
    std::lock_guard lock(m_mutex);
    m_routes[{method, path}] = std::move(replies);
}

void WireServer::start() {
    m_server.start();
}

std::vector<WireRequest> WireServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void WireServer::answer(const httplib::Request &request, httplib::Response &response) {
    WireRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    // request.path comes without the query, so it is cut from the target. With no '?' the query
    // stays unset.
    if (const auto question = request.target.find('?'); question != std::string::npos) {
        seen.query = request.target.substr(question + 1);
    }
    for (const auto &[name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        seen.headers.emplace(lower, value);
    }
    seen.body = request.body;

    std::optional<WireReply> reply;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the route is looked up, so requests that end in 404 are kept too.
        m_received.push_back(seen);
        const std::pair key{request.method, request.path};
        // An empty list counts as no route, which also keeps size() - 1 from wrapping around.
        if (const auto route = m_routes.find(key);
            route != m_routes.end() && !route->second.empty()) {
            auto &served = m_served[key];
            // With two replies, the first three requests take index 0, 1 and 1.
            reply = route->second[std::min(served, route->second.size() - 1)];
            ++served;
        }
    }
    if (!reply) {
        response.status = 404;
        response.set_content("no route", "text/plain");
        return;
    }
    response.status = reply->status;
    for (const auto &[name, value] : reply->headers) {
        response.set_header(name, value);
    }
    // The callback runs after answer() has returned, so it owns a copy of the reply.
    response.set_chunked_content_provider(
        reply->contentType, [reply = *reply](std::size_t, httplib::DataSink &sink) {
            for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
                const auto &piece = reply.pieces[i];
                // A zero-length chunk would mark the end of a chunked body, so empty pieces are
                // skipped.
                if (!piece.empty() && !sink.write(piece.data(), piece.size())) {
                    return false;
                }
                if (i == 0 && reply.holdAfterFirst) {
                    reply.holdAfterFirst->wait();
                    // With clientGone set, the remaining pieces are not sent. Probing stops after
                    // 2000 tries 5 ms apart, about ten seconds, and then clientGone stays closed.
                    if (reply.clientGone) {
                        // The client's close shows as a failed write once the peer is gone.
                        for (int tries = 0; tries < 2000; ++tries) {
                            if (!sink.is_writable() || !sink.write("\n", 1)) {
                                reply.clientGone->open();
                                return false;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        return false;
                    }
                }
            }
            sink.done();
            return true;
        });
}

} // namespace zorva::testsupport
