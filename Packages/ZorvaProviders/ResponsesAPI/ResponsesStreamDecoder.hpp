#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorva::providers {

// The reader side of the Responses protocol, one per response: turns its server-sent events
// into stream events, assembles function calls from their fragments and hands the encrypted
// reasoning items seen before a call to that call as replay state.
class ResponsesStreamDecoder {
public:
    // A function call under construction.
    struct Call {
        std::string id;
        std::string name;
        std::string arguments;
        bool completed = false;
    };

    // `costTicksPerUSD`: units of "cost_in_usd_ticks" per dollar; absent reports no cost.
    ResponsesStreamDecoder(std::string modelID, std::optional<double> costTicksPerUSD,
                           std::string stateFormat);

    // The events one server-sent event produces; throws ZorvaError for data that is not JSON
    // and for error events.
    [[nodiscard]] std::vector<core::StreamEvent> consume(const core::SSEEvent &event);

    [[nodiscard]] std::optional<core::TokenUsage> usage(const core::JSONValue *usage) const;

    [[nodiscard]] static core::ZorvaError streamError(const std::optional<std::string> &code,
                                                      const std::optional<std::string> &message,
                                                      const std::string &modelID);

    // A message-completed event has been emitted.
    [[nodiscard]] bool finished() const noexcept { return m_finished; }

private:
    using Events = std::vector<core::StreamEvent>;

    void start(const core::JSONValue *response, Events &out);
    void open(const core::JSONValue &item, Events &out);
    void complete(const std::string &itemID, const std::string *finalArguments, Events &out);
    void completeAll(Events &out);
    void finish(const std::string &type, const core::JSONValue &event, Events &out);

    std::string m_modelID;
    std::optional<double> m_costTicksPerUSD;
    bool m_started = false;
    bool m_finished = false;
    std::map<std::string, Call, std::less<>> m_calls;
    std::vector<std::string> m_callOrder;
    bool m_sawRefusal = false;
    bool m_emittedCalls = false;
    std::string m_stateFormat;
    core::JSONValue::Array m_pendingReasoning;
};

} // namespace zorva::providers
