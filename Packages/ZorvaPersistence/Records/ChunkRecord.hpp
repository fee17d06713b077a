#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"
#include "ZorvaPersistence/SQLite/Row.hpp"
#include "ZorvaPersistence/Support/FloatBlob.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {

// NULL for an absent embedding, else its BLOB (blobFromFloats).
[[nodiscard]] DatabaseValue embeddingColumn(const std::optional<std::vector<float>> &embedding);

// Whether a chunk row is read with its embedding (position 4).
enum class WithEmbedding : bool { no, yes };

// One indexed piece of a document's text. Its rows are written and read by hand, not through
// the record mapping.
struct ChunkRecord {
    std::string id{};
    std::string documentID{};
    // 0-based position within the document.
    std::int64_t ordinal = 0;
    std::string text{};
    std::optional<std::vector<float>> embedding{};

    // Every query that reads chunks starts its column list with this, in this order, and
    // appends what else it needs.
    static constexpr std::string_view selectedColumns =
        "chunk.id, chunk.documentID, chunk.ordinal, chunk.text, chunk.embedding";

    // Reads positions 0 to 3 (id, documentID, ordinal, text) and, with the embedding,
    // position 4 (NULL: absent, a BLOB: floatsFromBlob); later positions are the caller's. A NULL
    // or a value of another kind in positions 0 to 3, or a non-BLOB embedding, throws
    // core::DecodingError.
    [[nodiscard]] static ChunkRecord fromRow(const Row &row, WithEmbedding withEmbedding);

    // Keys are the field names; the embedding is an array of numbers, left out when absent.
    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    [[nodiscard]] static ChunkRecord fromJSON(const core::JSONValue &json,
                                              const core::CodingOptions &options = {});

    friend bool operator==(const ChunkRecord &a, const ChunkRecord &b);
    [[nodiscard]] std::size_t hash() const;
};

// A chunk about to be stored; its position in the list it comes in becomes its ordinal.
struct ChunkDraft {
    std::string text{};
    std::optional<std::vector<float>> embedding{};

    friend bool operator==(const ChunkDraft &a, const ChunkDraft &b);
    [[nodiscard]] std::size_t hash() const;
};

// One result of the knowledge search.
struct ChunkHit {
    // Read without its embedding.
    ChunkRecord chunk;
    std::string documentName{};
    // The negated bm25 value on the full-text path (larger is better); 0 for a hit of the
    // substring fallback or one fetched by identifier.
    double score = 0;

    [[nodiscard]] const std::string &id() const noexcept { return chunk.id; }

    friend bool operator==(const ChunkHit &a, const ChunkHit &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ChunkRecord> {
    std::size_t operator()(const zorva::persistence::ChunkRecord &record) const {
        return record.hash();
    }
};

template <>
struct std::hash<zorva::persistence::ChunkDraft> {
    std::size_t operator()(const zorva::persistence::ChunkDraft &draft) const {
        return draft.hash();
    }
};

template <>
struct std::hash<zorva::persistence::ChunkHit> {
    std::size_t operator()(const zorva::persistence::ChunkHit &hit) const { return hit.hash(); }
};
