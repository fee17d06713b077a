#pragma once

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"

namespace zorva::bench {

// Every request fails at once: nothing leaves the machine.
class NoNetwork final : public core::HTTPTransport {
public:
    core::HTTPData send(const core::URLRequest &, const std::stop_token &) override {
        throw core::ZorvaError::network("offline benchmark");
    }
    core::HTTPLineStream stream(core::URLRequest, const std::stop_token &) override {
        throw core::ZorvaError::network("offline benchmark");
    }
};

} // namespace zorva::bench
