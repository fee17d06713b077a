#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// The state of a stored message. Stored by its case name.
enum class MessageStatus {
    // An assistant answer still being written.
    streaming,
    complete,
    // Cut off before its end: cancelled, or left streaming by an earlier run.
    stopped,
    // Ended with an error.
    failed,
};

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::MessageStatus> {
    using T = zorva::persistence::MessageStatus;
    static constexpr std::array<std::pair<T, std::string_view>, 4> cases{{
        {T::streaming, "streaming"},
        {T::complete, "complete"},
        {T::stopped, "stopped"},
        {T::failed, "failed"},
    }};
};
