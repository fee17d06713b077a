#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesModelPlan.hpp"

#include <optional>
#include <string_view>

namespace zorva::providers {

// The writer side of the Responses protocol: the request body of a generation request, and the
// repair of a body the server rejected. Pure functions.
namespace ResponsesEncoder {

// The body object, keyed by the wire names; edited in place by adjust().
[[nodiscard]] core::JSONValue body(const core::GenerationRequest &request,
                                   const ResponsesModelPlan &plan);

// The input items of one message, replaying the reasoning items kept under `stateFormat`.
[[nodiscard]] core::JSONValue::Array items(const core::PromptMessage &message,
                                           std::string_view stateFormat);

// The "reasoning" object for the requested effort, or none.
[[nodiscard]] std::optional<core::JSONValue> reasoning(std::optional<core::ReasoningEffort> effort,
                                                       const ResponsesModelPlan &plan);

// Edits the body so that it is worth sending again after `failure`; false when the failure is
// final and the body is left as it was.
[[nodiscard]] bool adjust(const ProviderHTTP::Failure &failure, core::JSONValue &body);

} // namespace ResponsesEncoder

} // namespace zorva::providers
