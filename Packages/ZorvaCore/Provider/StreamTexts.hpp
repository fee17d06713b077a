#pragma once

#include <string_view>

namespace zorva::core {

// The detail of the protocol violation for a stream that ended before its message did; the
// orchestrator and a consumer's outcome use the same words.
inline constexpr std::string_view streamEndedEarly =
    "the stream ended without completing the message";

} // namespace zorva::core
