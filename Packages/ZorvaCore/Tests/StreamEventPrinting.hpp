/*
 * Renders a stream event as one short line when a GoogleTest assertion fails. GoogleTest finds the
 * function by argument-dependent lookup, so it has to live in the event's namespace and be visible
 * wherever events are compared.
 */
#pragma once

#include "ZorvaCore/Domain/StreamEvent.hpp"

#include <ostream>
#include <type_traits>
#include <variant>

namespace zorva::core {

// Readable test failures for event lists.
inline void PrintTo(const StreamEvent &event, std::ostream *os) {
    using E = StreamEvent;
    // The alternatives have different members, so the choice is made with if constexpr: only the
    // matching branch is compiled for each type. The final else takes whatever is left and reads
    // c.error, so a new alternative without that member stops the build until it gets its own
    // branch.
    std::visit(
        [os](const auto &c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, E::MessageStarted>) {
                *os << "messageStarted(" << c.start.responseID.value_or("-") << ")";
            } else if constexpr (std::is_same_v<Case, E::TextDelta>) {
                *os << "textDelta(" << c.text << ")";
            } else if constexpr (std::is_same_v<Case, E::ReasoningSummaryDelta>) {
                *os << "reasoningSummaryDelta(" << c.text << ")";
            } else if constexpr (std::is_same_v<Case, E::ToolCallStarted>) {
                *os << "toolCallStarted(" << c.id << ")";
            } else if constexpr (std::is_same_v<Case, E::ToolCallDelta>) {
                *os << "toolCallDelta(" << c.id << ", " << c.argumentsFragment << ")";
            } else if constexpr (std::is_same_v<Case, E::ToolCallCompleted>) {
                *os << "toolCallCompleted(" << c.call.id << ")";
            } else if constexpr (std::is_same_v<Case, E::Usage>) {
                *os << "usage";
            } else if constexpr (std::is_same_v<Case, E::MessageCompleted>) {
                *os << "messageCompleted(" << rawValue(c.reason) << ")";
            } else {
                *os << "error(" << c.error.toJSON().serialized() << ")";
            }
        },
        event.value());
}

} // namespace zorva::core
