/*
 * Turns a stored chunk row into a ChunkRecord and an optional embedding into the value bound for
 * its column.
 */
#include "ZorvaPersistence/Records/ChunkRecord.hpp"

namespace zorva::persistence {

DatabaseValue embeddingColumn(const std::optional<std::vector<float>> &embedding) {
    if (!embedding) {
        return {};
    }
    return blobFromFloats(*embedding);
}

ChunkRecord ChunkRecord::fromRow(const Row &row, WithEmbedding withEmbedding) {
    ChunkRecord chunk;
    chunk.id = row.get<std::string>("id");
    chunk.documentID = row.get<std::string>("documentID");
    chunk.ordinal = row.get<std::int64_t>("ordinal");
    chunk.text = row.get<std::string>("text");
    // With WithEmbedding::no the field stays absent even if the row holds a blob, so absence then
    // does not mean none is stored.
    if (withEmbedding == WithEmbedding::yes) {
        if (const auto blob = row.get<std::optional<Blob>>("embedding")) {
            chunk.embedding = floatsFromBlob(*blob);
        }
    }
    return chunk;
}

} // namespace zorva::persistence
