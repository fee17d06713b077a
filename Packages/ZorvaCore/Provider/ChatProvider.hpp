#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"
#include "ZorvaCore/Provider/EventSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <stop_token>
#include <vector>

namespace zorva::core {

// The one interface every model provider implements: each cloud vendor's adapter and the
// on-device providers. Usable from any thread; consumers reach `stream` only through the
// InferenceOrchestrator.
class ChatProvider {
public:
    virtual ~ChatProvider() = default;

    // The provider this adapter serves.
    [[nodiscard]] virtual ProviderKind kind() const = 0;
    // The models the provider offers to this user; throws ZorvaError.
    [[nodiscard]] virtual std::vector<ModelInfo> listModels(std::stop_token stop) const = 0;
    // Whether the key and endpoint work; throws ZorvaError.
    [[nodiscard]] virtual ConnectionStatus verify(std::stop_token stop) const = 0;
    // Returns at once. The events come from a producer the stream owns and may end with a
    // failure; dropping or cancelling the stream stops that producer and with it the network
    // request or the on-device generation.
    [[nodiscard]] virtual AsyncStream<StreamEvent>
    stream(const GenerationRequest &request) const = 0;
    // The events stream(request) gives, handed to `sink` on the calling thread as they come: a
    // provider that can produces them right there, with no thread or copy of the request of its
    // own. Returns where that stream ends and throws what it fails with; `stop` stands for
    // dropping the stream, and `sink` is not used after the return. By default, stream(request)
    // is read to its end.
    virtual void streamInto(const GenerationRequest &request, const EventSink &sink,
                            std::stop_token stop) const;

protected:
    ChatProvider() = default;
    ChatProvider(const ChatProvider &) = default;
    ChatProvider &operator=(const ChatProvider &) = default;
};

} // namespace zorva::core
