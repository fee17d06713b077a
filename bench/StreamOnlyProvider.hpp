#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <stop_token>
#include <vector>

namespace zorva::bench {

// A provider of the benchmarks that answers only through `stream`: of OpenAI's kind, with no
// models of its own and a key always accepted.
class StreamOnlyProvider : public core::ChatProvider {
public:
    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token) const override {
        return {};
    }
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token) const override {
        return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
    }

protected:
    // The first event of an answer, served by "bench".
    static void started(const core::EventSink &sink) {
        (void)sink.yield(core::StreamEvent::messageStarted(core::MessageStart{
            .responseID = std::nullopt, .reportedModel = std::nullopt, .servedBy = "bench"}));
    }
};

} // namespace zorva::bench
