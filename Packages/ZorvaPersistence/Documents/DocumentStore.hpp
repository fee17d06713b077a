#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Records/ChunkRecord.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/DocumentRecord.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// Knowledge documents and their chunks, written together and deleted together.

// The document with its chunks (ordinals 0 to n - 1) in one transaction.
DocumentRecord addDocument(const ZorvaStore &store, std::string name, std::string kind,
                           std::int64_t byteSize, std::string sha256,
                           const std::vector<ChunkDraft> &chunks, core::Date at);
// The text's UTF-8 size and SHA-256, chunked by `chunker`; no check for a duplicate.
DocumentRecord addDocument(const ZorvaStore &store, std::string name, std::string kind,
                           std::string_view text, const Chunker &chunker, core::Date at);
// Newest first, ties by id.
[[nodiscard]] std::vector<DocumentRecord> documents(const ZorvaStore &store);
[[nodiscard]] std::optional<DocumentRecord> document(const ZorvaStore &store, std::string_view id);
// One document with this hash, if any.
[[nodiscard]] std::optional<DocumentRecord> documentWithSHA256(const ZorvaStore &store,
                                                               std::string_view sha256);
[[nodiscard]] std::vector<ChunkRecord> chunks(const ZorvaStore &store, std::string_view documentID,
                                              WithEmbedding includeEmbeddings);
// Of one document, or of all without an id.
[[nodiscard]] std::int64_t chunkCount(const ZorvaStore &store,
                                      const std::optional<std::string> &documentID);
// Sets or clears one chunk's embedding; an unknown id changes nothing.
void setChunkEmbedding(const ZorvaStore &store, std::string_view chunkID,
                       const std::optional<std::vector<float>> &embedding);
// Chunk id to embedding, of the given documents (none for an empty list) or of all.
[[nodiscard]] std::map<std::string, std::vector<float>>
chunkEmbeddings(const ZorvaStore &store,
                const std::optional<std::vector<std::string>> &documentIDs);
// Counts the document row and its chunks.
DeletionResult deleteDocument(const ZorvaStore &store, std::string_view id);

} // namespace zorva::persistence
