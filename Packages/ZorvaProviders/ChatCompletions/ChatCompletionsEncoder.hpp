#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <string>

// Writes the JSON body of a streamed Chat Completions request under one dialect, and repairs it
// after a rejection. Pure functions.
namespace zorva::providers::ChatCompletionsEncoder {

// The whole body, the dialect's prepare hook applied last.
[[nodiscard]] core::JSONValue body(const core::GenerationRequest &request,
                                   const ChatCompletionsDialect &dialect);
// One conversation message as its wire object, with the dialect's replay written back.
[[nodiscard]] core::JSONValue wire(const core::PromptMessage &message,
                                   const ChatCompletionsDialect::Replay &replay);
// The argument text of a tool call sent back: the raw text a model sent that was not an object,
// the compact JSON of an object, else "{}".
[[nodiscard]] std::string argumentText(const core::JSONValue &arguments);
// Renames "max_tokens" when a 400 asks for "max_completion_tokens", else drops the one optional
// field the rejection names as unsupported; true when the body changed.
[[nodiscard]] bool adjust(const ProviderHTTP::Failure &failure, core::JSONValue &body);

} // namespace zorva::providers::ChatCompletionsEncoder
