#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// What the OpenAI-style adapters share besides their streams: the JSON of a model-list or
// key-check request, and the order of a model list.
namespace VendorRequests {

using FailureRewrite = std::function<ProviderHTTP::Failure(ProviderHTTP::Failure)>;

// Sends the request straight (no report, no retry) and answers its JSON. A transport failure
// is wrapped; a rejection is rewritten by `normalize` (when given) and mapped without a model; a
// 2xx body that is not JSON is a decoding error. Every error is scrubbed of `secrets`.
[[nodiscard]] core::JSONValue fetchJSON(const ProviderHTTP &http, const core::URLRequest &request,
                                        const std::vector<std::string> &secrets,
                                        const FailureRewrite &normalize,
                                        const std::stop_token &stop);

// "Authorization" "Bearer " and the key.
[[nodiscard]] core::HTTPHeaders bearer(const std::string &key);

// The string elements of an array, others left out; absent when the value is no array.
[[nodiscard]] std::optional<std::vector<std::string>> strings(const core::JSONValue *value);

// Newest creation date first; undated models last; equal dates keep their order.
void sortNewestFirst(std::vector<core::ModelInfo> &models);

} // namespace VendorRequests
} // namespace zorva::providers
