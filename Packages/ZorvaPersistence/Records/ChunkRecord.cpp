#include "ZorvaPersistence/Records/ChunkRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

DatabaseValue embeddingColumn(const std::optional<std::vector<float>> &embedding) {
    if (!embedding) {
        return {};
    }
    return blobFromFloats(*embedding);
}

ChunkRecord ChunkRecord::fromRow(const Row &row, WithEmbedding withEmbedding) {
    ChunkRecord chunk;
    chunk.id = row.get<std::string>(0);
    chunk.documentID = row.get<std::string>(1);
    chunk.ordinal = row.get<std::int64_t>(2);
    chunk.text = row.get<std::string>(3);
    if (withEmbedding == WithEmbedding::yes) {
        if (const auto blob = row.get<std::optional<Blob>>(4)) {
            chunk.embedding = floatsFromBlob(*blob);
        }
    }
    return chunk;
}

core::JSONValue ChunkRecord::toJSON(const core::CodingOptions &options) const {
    core::CodingWriter writer(options);
    writer.set("id", id).set("documentID", documentID).set("ordinal", ordinal).set("text", text);
    if (embedding) {
        core::JSONValue::Array numbers;
        numbers.reserve(embedding->size());
        for (const float value : *embedding) {
            numbers.emplace_back(value);
        }
        writer.set("embedding", core::JSONValue(std::move(numbers)));
    }
    return writer.finish();
}

ChunkRecord ChunkRecord::fromJSON(const core::JSONValue &json, const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    ChunkRecord chunk;
    chunk.id = in.required<std::string>("id");
    chunk.documentID = in.required<std::string>("documentID");
    chunk.ordinal = in.required<std::int64_t>("ordinal");
    chunk.text = in.required<std::string>("text");
    if (const auto numbers = in.optional<std::vector<double>>("embedding")) {
        chunk.embedding.emplace();
        chunk.embedding->reserve(numbers->size());
        for (const double value : *numbers) {
            chunk.embedding->push_back(static_cast<float>(value));
        }
    }
    return chunk;
}

bool operator==(const ChunkRecord &a, const ChunkRecord &b) {
    using core::fieldEqual;
    return fieldEqual(a.id, b.id) && fieldEqual(a.documentID, b.documentID) &&
           a.ordinal == b.ordinal && fieldEqual(a.text, b.text) && a.embedding == b.embedding;
}

std::size_t ChunkRecord::hash() const {
    std::size_t seed = 0;
    core::fieldHash(seed, id);
    core::fieldHash(seed, documentID);
    core::fieldHash(seed, ordinal);
    core::fieldHash(seed, text);
    core::fieldHash(seed, embedding);
    return seed;
}

bool operator==(const ChunkDraft &a, const ChunkDraft &b) {
    return core::fieldEqual(a.text, b.text) && a.embedding == b.embedding;
}

std::size_t ChunkDraft::hash() const {
    std::size_t seed = 0;
    core::fieldHash(seed, text);
    core::fieldHash(seed, embedding);
    return seed;
}

bool operator==(const ChunkHit &a, const ChunkHit &b) {
    return a.chunk == b.chunk && core::fieldEqual(a.documentName, b.documentName) &&
           a.score == b.score;
}

std::size_t ChunkHit::hash() const {
    std::size_t seed = chunk.hash();
    core::fieldHash(seed, documentName);
    core::fieldHash(seed, score);
    return seed;
}

} // namespace zorva::persistence
