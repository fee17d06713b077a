#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <cstddef>
#include <string>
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

    friend bool operator==(const Result &, const Result &) = default;
    [[nodiscard]] std::size_t hash() const;
};

// Images are never removed here: a note tells the caller to leave them out of the prompt.
[[nodiscard]] Result negotiate(const GenerationParameters &parameters,
                               const std::vector<ToolDefinition> &tools, HasImages images,
                               const ModelInfo &model);

} // namespace ParameterNegotiator
} // namespace zorva::core

template <>
struct std::hash<zorva::core::ParameterNegotiator::Result> {
    std::size_t operator()(const zorva::core::ParameterNegotiator::Result &value) const {
        return value.hash();
    }
};
