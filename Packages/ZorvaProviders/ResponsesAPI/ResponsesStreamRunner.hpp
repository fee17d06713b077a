#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesModelPlan.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// A vendor's rewrite of every rejection before it is repaired or mapped.
using ResponsesFailureRewrite = std::function<ProviderHTTP::Failure(ProviderHTTP::Failure)>;
// The HTTP request of one attempt, for the body as it then stands.
using ResponsesRequestBuilder = std::function<core::URLRequest(const core::JSONValue &body)>;

// One streamed Responses request, from the first send to the message-completed event: encodes
// the body once, reports every response to the diagnostics sink, repairs and resends a rejected
// body at most three times, and yields each decoded event to `continuation`. Returns once the
// message is complete; throws ZorvaError (secrets masked) in every other case.
void runResponsesStream(const ProviderHTTP &http, const core::GenerationRequest &request,
                        const ResponsesModelPlan &plan, const std::vector<std::string> &secrets,
                        std::optional<double> costTicksPerUSD,
                        const ResponsesFailureRewrite &normalize,
                        const ResponsesRequestBuilder &makeRequest,
                        const EventContinuation &continuation, const std::stop_token &stop);

} // namespace zorva::providers
