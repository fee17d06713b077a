#include "ZorvaCore/Provider/ChatProvider.hpp"

#include <utility>

namespace zorva::core {

void ChatProvider::streamInto(const GenerationRequest &request, const EventSink &sink,
                              std::stop_token stop) const {
    auto events = stream(request);
    while (auto event = events.next(stop)) {
        if (!sink.yield(std::move(*event))) {
            return;
        }
    }
}

} // namespace zorva::core
