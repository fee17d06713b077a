#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/RoutingPreferences.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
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

    friend bool operator==(const GenerationRequest &a, const GenerationRequest &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::GenerationRequest> {
    std::size_t operator()(const zorva::core::GenerationRequest &request) const {
        return request.hash();
    }
};
