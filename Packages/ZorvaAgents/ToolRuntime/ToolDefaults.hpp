#pragma once

#include <string>

namespace zorva::agents {

// Seconds the runner waits for a tool that names no time-out of its own.
namespace ToolDefaults {
inline constexpr double timeout = 30;
} // namespace ToolDefaults

// Why agents run no code of their own, for the agent information screen.
namespace CodeExecutionPolicy {
[[nodiscard]] std::string explanation();
} // namespace CodeExecutionPolicy

} // namespace zorva::agents
