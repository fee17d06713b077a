#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// The memories the assistant keeps about the user, global or of one project.

enum class MemoryEnabled : bool { no, yes };
enum class EnabledOnly : bool { no, yes };

// A new memory of the trimmed text; invalidOperation ("A memory cannot be empty.") when
// nothing is left after trimming.
MemoryRecord addMemory(const ZorvaStore &store, std::string_view text,
                       const std::optional<std::string> &sourceConversationID,
                       MemoryEnabled enabled, MemoryOrigin origin,
                       const std::optional<std::string> &projectID,
                       const std::optional<std::string> &sourceMessageID, core::Date at);
// Replaces the text as given (not trimmed, may be empty) and the flag when given, and always
// `updatedAt`; notFound ("This item") for an unknown memory.
void updateMemory(const ZorvaStore &store, std::string_view id,
                  const std::optional<std::string> &text, std::optional<MemoryEnabled> enabled,
                  core::Date at);
// An unknown memory is no failure.
void deleteMemory(const ZorvaStore &store, std::string_view id);
// Newest first, ties by id.
[[nodiscard]] std::vector<MemoryRecord> memories(const ZorvaStore &store, EnabledOnly enabledOnly);
// The enabled global memories and, with a project, that project's; newest first.
[[nodiscard]] std::vector<MemoryRecord>
memoriesForProject(const ZorvaStore &store, const std::optional<std::string> &projectID);
// The memories of memoriesForProject whose lower-cased text contains every word of the
// query (runs of letters and numbers, two characters or more), at most `limit` (a negative
// limit counts as 0); without a word, the first `limit` of them.
[[nodiscard]] std::vector<MemoryRecord> searchMemories(const ZorvaStore &store,
                                                       std::string_view query,
                                                       const std::optional<std::string> &projectID,
                                                       std::int64_t limit);

} // namespace zorva::persistence
