#include "ZorvaCore/Transport/CollectBody.hpp"

namespace zorva::core {

std::string collectBody(AsyncStream<std::string> lines, std::size_t limit,
                        const std::stop_token &stop) {
    std::string body;
    try {
        while (auto line = lines.next(stop)) {
            body.append(*line).push_back('\n');
            if (body.size() > limit) {
                break;
            }
        }
    } catch (...) {
        // An error body is best effort: what arrived before the failure is what there is.
    }
    return body;
}

} // namespace zorva::core
