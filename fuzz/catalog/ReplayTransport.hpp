#pragma once

// A transport that answers every request from a table of replies chosen by a piece of the
// request's path, so that a target feeds a reader the pages it fetches.
#include "ZorvaCore/Transport/HTTPTransport.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zorva::fuzz {

class ReplayTransport final : public core::HTTPTransport {
public:
    struct Reply {
        // The first reply whose piece is in the path answers; an empty piece answers any.
        std::string pathPiece;
        std::string body;
        core::HTTPHeaders headers{};
        int status = 200;
    };

    explicit ReplayTransport(std::vector<Reply> replies)
        : m_replies(std::move(replies)) {}

    core::HTTPData send(const core::URLRequest &request, const std::stop_token &) override {
        for (const Reply &reply : m_replies) {
            if (request.url.path().find(reply.pathPiece) != std::string::npos) {
                return {reply.body,
                        core::HTTPURLResponse(request.url, reply.status, reply.headers)};
            }
        }
        return {"{}", core::HTTPURLResponse(request.url, 404, {})};
    }

    core::HTTPLineStream stream(core::URLRequest, const std::stop_token &) override {
        throw std::logic_error("no reader here streams");
    }

private:
    std::vector<Reply> m_replies;
};

} // namespace zorva::fuzz
