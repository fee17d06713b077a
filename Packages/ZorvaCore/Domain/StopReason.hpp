#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::core {

// Why an answer ended.
enum class StopReason {
    endOfTurn,
    maxTokens,
    toolCalls,
    stopSequence,
    contentFilter,
    cancelled,
    error,
    // The provider gave a reason that maps to none of the others.
    unknown,
};

template <>
struct EnumTraits<StopReason> {
    static constexpr std::array<std::pair<StopReason, std::string_view>, 8> cases{{
        {StopReason::endOfTurn, "endOfTurn"},
        {StopReason::maxTokens, "maxTokens"},
        {StopReason::toolCalls, "toolCalls"},
        {StopReason::stopSequence, "stopSequence"},
        {StopReason::contentFilter, "contentFilter"},
        {StopReason::cancelled, "cancelled"},
        {StopReason::error, "error"},
        {StopReason::unknown, "unknown"},
    }};
};

// The short text shown with a finished answer ("Reached the output limit").
[[nodiscard]] std::string_view label(StopReason reason);

} // namespace zorva::core
