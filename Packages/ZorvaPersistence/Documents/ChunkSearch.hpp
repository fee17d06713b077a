#pragma once

#include "ZorvaPersistence/Records/ChunkRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// The chunks that best match a query, optionally within some documents: ranked full-text
// matching of any whole term (score: negated bm25, larger is better), else, for unsegmented
// scripts or queries without a term, a substring scan (score 0). Ordinary words without a
// full-text match give nothing. Any text is searched as text.
[[nodiscard]] std::vector<ChunkHit>
searchChunks(const ZorvaStore &store, std::string_view query, std::int64_t limit,
             const std::optional<std::vector<std::string>> &documentIDs);
// The chunks with these ids in the given order (score 0); unknown ids are skipped.
[[nodiscard]] std::vector<ChunkHit> chunksWithIDs(const ZorvaStore &store,
                                                  const std::vector<std::string> &ids);
// The ranked statement of the chunk search (parameters: the full-text pattern, that many
// document ids, the limit): the chunk columns, document name and bm25 of the best chunks.
[[nodiscard]] std::string rankedChunkMatchSQL(std::size_t documentFilterCount);

} // namespace zorva::persistence
