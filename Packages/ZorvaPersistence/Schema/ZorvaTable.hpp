#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// The store's tables; each stored name is the table's SQL name. Generic statements over
// tables (counting, erasing, observing) take these, never free text. The full-text tables and
// the migration table have no case.
enum class ZorvaTable {
    conversation,
    message,
    attachment,
    arenaSession,
    arenaEntry,
    agentProfile,
    agentRun,
    agentStep,
    promptTemplate,
    promptTemplateVersion,
    preset,
    usage,
    diagnostic,
    memory,
    document,
    chunk,
    endpoint,
    setting,
    benchmark,
    project,
};

using ZorvaTableSet = std::set<ZorvaTable>;

// The table's name between double quotation marks, for SQL text.
[[nodiscard]] std::string quotedName(ZorvaTable table);

// The fixed groups of tables that screens observe together. Each is built once.
namespace tableGroups {
[[nodiscard]] const ZorvaTableSet &conversations();
[[nodiscard]] const ZorvaTableSet &messages();
[[nodiscard]] const ZorvaTableSet &arena();
[[nodiscard]] const ZorvaTableSet &agents();
[[nodiscard]] const ZorvaTableSet &projects();
[[nodiscard]] const ZorvaTableSet &promptStudio();
[[nodiscard]] const ZorvaTableSet &knowledge();
[[nodiscard]] const ZorvaTableSet &all();
} // namespace tableGroups

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::ZorvaTable> {
    using T = zorva::persistence::ZorvaTable;
    static constexpr std::array<std::pair<T, std::string_view>, 20> cases{{
        {T::conversation, "conversation"},
        {T::message, "message"},
        {T::attachment, "attachment"},
        {T::arenaSession, "arenaSession"},
        {T::arenaEntry, "arenaEntry"},
        {T::agentProfile, "agentProfile"},
        {T::agentRun, "agentRun"},
        {T::agentStep, "agentStep"},
        {T::promptTemplate, "promptTemplate"},
        {T::promptTemplateVersion, "promptTemplateVersion"},
        {T::preset, "preset"},
        {T::usage, "usage"},
        {T::diagnostic, "diagnostic"},
        {T::memory, "memory"},
        {T::document, "document"},
        {T::chunk, "chunk"},
        {T::endpoint, "endpoint"},
        {T::setting, "setting"},
        {T::benchmark, "benchmark"},
        {T::project, "project"},
    }};
};

template <>
struct std::hash<zorva::persistence::ZorvaTable> {
    std::size_t operator()(zorva::persistence::ZorvaTable table) const noexcept {
        return std::hash<std::string_view>{}(zorva::core::rawValue(table));
    }
};
