#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"
#include "ZorvaPersistence/SQLite/Row.hpp"
#include "ZorvaPersistence/Support/FloatBlob.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// NULL for an absent embedding, else its BLOB (blobFromFloats).
[[nodiscard]] DatabaseValue embeddingColumn(const std::optional<std::vector<float>> &embedding);

// Whether a chunk row is read with its embedding (column `embedding`).
enum class WithEmbedding : bool { no, yes };

// One indexed piece of a document's text. Its rows are written and read by hand, not through
// the record mapping. Its coded form has one key per field; the embedding is an array of
// numbers, left out when absent.
struct ChunkRecord {
    std::string id{};
    std::string documentID{};
    // 0-based position within the document.
    std::int64_t ordinal = 0;
    std::string text{};
    std::optional<std::vector<float>> embedding{};

    // Every query that reads chunks starts its column list with this and appends what else it
    // needs, so the chunk's columns are the first of their names.
    static constexpr std::string_view selectedColumns =
        "chunk.id, chunk.documentID, chunk.ordinal, chunk.text, chunk.embedding";

    // Reads the columns id, documentID, ordinal and text by name and, with the embedding, the
    // column embedding (NULL: absent, a BLOB: floatsFromBlob); other columns are the caller's. A
    // missing column, a NULL or a value of another kind in the first four, or a non-BLOB
    // embedding, throws core::DecodingError.
    [[nodiscard]] static ChunkRecord fromRow(const Row &row, WithEmbedding withEmbedding);

    static constexpr auto fields() {
        return std::tuple{core::field("id", &ChunkRecord::id),
                          core::field("documentID", &ChunkRecord::documentID),
                          core::field("ordinal", &ChunkRecord::ordinal),
                          core::field("text", &ChunkRecord::text),
                          core::field("embedding", &ChunkRecord::embedding)};
    }

    friend bool operator==(const ChunkRecord &a, const ChunkRecord &b) {
        return core::equalFields(a, b);
    }
};

// A chunk about to be stored; its position in the list it comes in becomes its ordinal.
struct ChunkDraft {
    std::string text{};
    std::optional<std::vector<float>> embedding{};

    static constexpr auto fields() {
        return std::tuple{core::field("text", &ChunkDraft::text),
                          core::field("embedding", &ChunkDraft::embedding)};
    }

    friend bool operator==(const ChunkDraft &a, const ChunkDraft &b) {
        return core::equalFields(a, b);
    }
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

    static constexpr auto fields() {
        return std::tuple{core::field("chunk", &ChunkHit::chunk),
                          core::field("documentName", &ChunkHit::documentName),
                          core::field("score", &ChunkHit::score)};
    }

    friend bool operator==(const ChunkHit &a, const ChunkHit &b) { return core::equalFields(a, b); }
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ChunkRecord>
    : zorva::core::FieldHash<zorva::persistence::ChunkRecord> {};

template <>
struct std::hash<zorva::persistence::ChunkDraft>
    : zorva::core::FieldHash<zorva::persistence::ChunkDraft> {};

template <>
struct std::hash<zorva::persistence::ChunkHit>
    : zorva::core::FieldHash<zorva::persistence::ChunkHit> {};
