#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <cstddef>
#include <string>
#include <vector>

// Checks tool arguments against the practical subset of JSON Schema that tools publish, with
// messages a model can act on. Unknown keywords are ignored; a malformed keyword is switched off.
namespace zorva::agents::SchemaValidator {

// Problems a message lists one by one.
inline constexpr std::size_t maxIssues = 8;

// Throws a non-transient ToolError listing the problems when the arguments do not fit.
void validate(const core::JSONValue &arguments, const core::ToolDefinition &definition);

// Every problem of `value` against `schema`, in the order found. Never throws.
[[nodiscard]] std::vector<std::string> issues(const core::JSONValue &value,
                                              const core::JSONValue &schema);

} // namespace zorva::agents::SchemaValidator
