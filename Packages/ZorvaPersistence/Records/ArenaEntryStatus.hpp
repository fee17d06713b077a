#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// The state of one arena entry. Stored by its case name ("complete", not "completed"); an
// unknown stored text fails the read.
enum class ArenaEntryStatus {
    pending,   // created with its session, not started
    streaming, // the model is answering
    complete,  // finished without an error
    stopped,   // cancelled before it finished; no error kept
    failed,    // ended with another error, kept in the entry
};

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::ArenaEntryStatus> {
    using S = zorva::persistence::ArenaEntryStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 5> cases{{
        {S::pending, "pending"},
        {S::streaming, "streaming"},
        {S::complete, "complete"},
        {S::stopped, "stopped"},
        {S::failed, "failed"},
    }};
};
