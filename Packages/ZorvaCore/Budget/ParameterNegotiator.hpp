#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// Narrows a request's parameters, tools and images to what the chosen model accepts, with
// one sentence for the user per change. Never fails and never refuses.
namespace ParameterNegotiator {

enum class HasImages : bool { no, yes };

struct Result {
    GenerationParameters parameters;
    // The input list, or empty when the model takes no tools.
    std::vector<ToolDefinition> tools;
    // One sentence per change, in rule order.
    std::vector<std::string> notes;

    static constexpr auto fields() {
        return std::tuple{field("parameters", &Result::parameters), field("tools", &Result::tools),
                          field("notes", &Result::notes)};
    }
    friend bool operator==(const Result &a, const Result &b) { return equalFields(a, b); }
};

// Images are never removed here: a note tells the caller to leave them out of the prompt.
[[nodiscard]] Result negotiate(const GenerationParameters &parameters,
                               const std::vector<ToolDefinition> &tools, HasImages images,
                               const ModelInfo &model);

} // namespace ParameterNegotiator
} // namespace zorva::core

template <>
struct std::hash<zorva::core::ParameterNegotiator::Result>
    : zorva::core::FieldHash<zorva::core::ParameterNegotiator::Result> {};
