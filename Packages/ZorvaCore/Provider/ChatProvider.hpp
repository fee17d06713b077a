#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"
#include "ZorvaCore/Provider/EventSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <memory>
#include <stop_token>
#include <vector>

namespace zorva::core {

// The one interface every model provider implements: each cloud vendor's adapter and the
// on-device providers. Usable from any thread; the app reaches `stream` only through the
// InferenceOrchestrator, whose producer thread runs it.
class ChatProvider {
public:
    virtual ~ChatProvider() = default;

    // The provider this adapter serves.
    [[nodiscard]] virtual ProviderKind kind() const = 0;
    // The models the provider offers to this user; throws ZorvaError.
    [[nodiscard]] virtual std::vector<ModelInfo> listModels(std::stop_token stop) const = 0;
    // Whether the key and endpoint work; throws ZorvaError.
    [[nodiscard]] virtual ConnectionStatus verify(std::stop_token stop) const = 0;
    // Answers `request` on the calling thread, handing each event to `sink` as it comes, with no
    // thread or copy of the request of its own. Returns where the answer ends and throws what it
    // fails with; `stop` ends the network request or the on-device generation, and a sink that
    // returns false wants no more events. `sink` is not used after the return.
    virtual void stream(const GenerationRequest &request, const EventSink &sink,
                        std::stop_token stop) const = 0;

protected:
    ChatProvider() = default;
    ChatProvider(const ChatProvider &) = default;
    ChatProvider &operator=(const ChatProvider &) = default;
};

// The long form of one answer: `provider->stream(request, …)` run on the returned stream's own
// producer thread, for a consumer that reads the events at its own pace or several answers side
// by side. Dropping or cancelling the stream stops the provider; its failure ends the stream.
[[nodiscard]] AsyncStream<StreamEvent>
streamOnOwnThread(std::shared_ptr<const ChatProvider> provider, GenerationRequest request);

// Hands the events of `events` to `sink` on this thread as they come; returns when the stream
// ends, `stop` is requested or the sink wants no more, and throws what the stream fails with.
void forwardEvents(AsyncStream<StreamEvent> &events, const EventSink &sink,
                   const std::stop_token &stop);

} // namespace zorva::core
