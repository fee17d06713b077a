#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::core {

// The kind of one request, guessed by the task classifier. Stored by its case name.
enum class TaskKind {
    chat,
    coding,
    reasoning,
    summarization,
    extraction,
    vision,
    agent,
};

template <>
struct EnumTraits<TaskKind> {
    static constexpr std::array<std::pair<TaskKind, std::string_view>, 7> cases{{
        {TaskKind::chat, "chat"},
        {TaskKind::coding, "coding"},
        {TaskKind::reasoning, "reasoning"},
        {TaskKind::summarization, "summarization"},
        {TaskKind::extraction, "extraction"},
        {TaskKind::vision, "vision"},
        {TaskKind::agent, "agent"},
    }};
};

[[nodiscard]] std::string_view title(TaskKind kind);
// Coding, reasoning and agent work: the balanced mode sends these to a cloud model.
[[nodiscard]] constexpr bool isDemanding(TaskKind kind) {
    return kind == TaskKind::coding || kind == TaskKind::reasoning || kind == TaskKind::agent;
}

} // namespace zorva::core
