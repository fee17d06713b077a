#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/RoutingPreferences.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// Everything one model call needs. Providers translate it into their own wire format; it has no
// stored form of its own.
struct GenerationRequest {
    ModelRef model;
    // The system instructions.
    std::optional<std::string> system{};
    // The conversation, oldest first.
    std::vector<PromptMessage> messages{};
    GenerationParameters parameters;
    // The tools offered; empty means none.
    std::vector<ToolDefinition> tools{};
    std::optional<RoutingPreferences> routing{};
    // The conversation or run the request belongs to; the on-device runtime keeps one reusable
    // session per key.
    std::optional<std::string> sessionKey{};

    static constexpr auto fields() {
        using R = GenerationRequest;
        return std::tuple{field("model", &R::model),          field("system", &R::system),
                          field("messages", &R::messages),    field("parameters", &R::parameters),
                          field("tools", &R::tools),          field("routing", &R::routing),
                          field("sessionKey", &R::sessionKey)};
    }
    friend bool operator==(const GenerationRequest &a, const GenerationRequest &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::GenerationRequest>
    : zorva::core::FieldHash<zorva::core::GenerationRequest> {};
