/*
 * Helpers shared by the adapters: fetchJSON turns one request into a JSON document or a thrown
 * error, and the others build the key header, read string arrays and order model lists.
 */
#include "ZorvaProviders/OpenAIProvider/VendorRequests.hpp"

#include <algorithm>
#include <utility>

namespace zorva::providers::VendorRequests {

core::JSONValue fetchJSON(const ProviderHTTP &http, const core::URLRequest &request,
                          const std::vector<std::string> &secrets, const FailureRewrite &normalize,
                          const std::stop_token &stop) {
    const auto answer = http.fetch(request, secrets, stop);
    const int status = answer.response.statusCode();
    if (status < 200 || status > 299) {
        auto failure = ProviderHTTP::Failure::make(answer.response, answer.data);
        // An empty function, as when a caller passes nullptr, leaves the failure as it was made.
        if (normalize) {
            failure = normalize(std::move(failure));
        }
        throw failure.error(secrets, std::nullopt);
    }
    return ProviderHTTP::document(answer.data);
}

core::HTTPHeaders bearer(const std::string &key) {
    core::HTTPHeaders headers;
    headers.set("Authorization", "Bearer " + key);
    return headers;
}

std::optional<std::vector<std::string>> strings(const core::JSONValue *value) {
    const auto *elements = value ? value->arrayValue() : nullptr;
    // An empty array gives an empty vector instead, so callers can tell it from a missing field.
    if (!elements) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto &element : *elements) {
        if (const auto *text = element.stringValue()) {
            out.push_back(*text);
        }
    }
    return out;
}

void sortNewestFirst(std::vector<core::ModelInfo> &models) {
    std::stable_sort(models.begin(), models.end(),
                     [](const core::ModelInfo &a, const core::ModelInfo &b) {
                         // An undated model counts as the earliest date and so sinks to the end.
                         // The comparison must stay strict: equal dates are then equivalent, and
                         // the stable sort keeps their order.
                         return a.createdAt.value_or(core::Date::min()) >
                                b.createdAt.value_or(core::Date::min());
                     });
}

} // namespace zorva::providers::VendorRequests
