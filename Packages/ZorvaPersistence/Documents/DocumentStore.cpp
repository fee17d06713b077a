/*
 * Keeps knowledge documents, their chunks and the chunks' embeddings in the database. Adding a
 * text cuts it with the chunker and stores the chunks without embeddings; setChunkEmbedding fills
 * these in one at a time, and chunkEmbeddings returns those present, keyed by chunk id. Each
 * function does its work inside one read or write call of the store, so the rows and counts it
 * handles belong together.
 */
#include "ZorvaPersistence/Documents/DocumentStore.hpp"

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Support/FloatBlob.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <set>

namespace zorva::persistence {

DocumentRecord addDocument(const ZorvaStore &store, std::string name, std::string kind,
                           std::int64_t byteSize, std::string sha256,
                           const std::vector<ChunkDraft> &chunks, core::Date at) {
    DocumentRecord document;
    // Set before the write because each chunk row below stores it as documentID.
    document.id = core::UUID::random().uuidString();
    document.name = std::move(name);
    document.kind = std::move(kind);
    document.byteSize = byteSize;
    document.sha256 = std::move(sha256);
    document.createdAt = at;
    store.write([&](Database &db) {
        records::insert(db, document);
        std::int64_t ordinal = 0;
        for (const ChunkDraft &draft : chunks) {
            // Ordinals follow the order of the drafts, and chunks() sorts by them. Each chunk gets
            // a random id of its own, so adding the same text again gives new ids.
            db.execute("INSERT INTO chunk(id, documentID, ordinal, text, embedding) VALUES (?, ?, "
                       "?, ?, ?)",
                       {core::UUID::random().uuidString(), document.id, ordinal++, draft.text,
                        embeddingColumn(draft.embedding)});
        }
    });
    return document;
}

DocumentRecord addDocument(const ZorvaStore &store, std::string name, std::string kind,
                           std::string_view text, const Chunker &chunker, core::Date at) {
    // A text without a non-blank line gives no drafts; the document row is still written, with no
    // chunks.
    std::vector<ChunkDraft> drafts;
    for (std::string &chunk : chunker.chunks(text)) {
        drafts.push_back(ChunkDraft{std::move(chunk), std::nullopt});
    }
    // Size and hash are of the text as given, before the chunker changes its line ends: a, CR LF,
    // b counts as 4 bytes though its chunk holds 3 characters.
    return addDocument(store, std::move(name), std::move(kind),
                       static_cast<std::int64_t>(text.size()), Hashing::sha256(text), drafts, at);
}

std::vector<DocumentRecord> documents(const ZorvaStore &store) {
    return store.read([](Database &db) {
        return records::fetchAll<DocumentRecord>(
            db, "SELECT * FROM document ORDER BY createdAt DESC, id");
    });
}

std::optional<DocumentRecord> document(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return records::find<DocumentRecord>(db, id); });
}

std::optional<DocumentRecord> documentWithSHA256(const ZorvaStore &store, std::string_view sha256) {
    return store.read([&](Database &db) {
        // If several rows share a hash, the statement, having no ORDER BY, leaves open which one
        // is returned.
        return records::fetchOne<DocumentRecord>(
            db, "SELECT * FROM document WHERE sha256 = ? LIMIT 1", {std::string(sha256)});
    });
}

std::vector<ChunkRecord> chunks(const ZorvaStore &store, std::string_view documentID,
                                WithEmbedding includeEmbeddings) {
    static const std::string sql = "SELECT " + std::string(ChunkRecord::selectedColumns) +
                                   " FROM chunk WHERE documentID = ? ORDER BY ordinal";
    return store.read([&](Database &db) {
        return db.fetchAll(sql, {std::string(documentID)}, [&](const Row &row) {
            return ChunkRecord::fromRow(row, includeEmbeddings);
        });
    });
}

std::int64_t chunkCount(const ZorvaStore &store, const std::optional<std::string> &documentID) {
    return store.read([&](Database &db) {
        if (documentID) {
            return db
                .fetchValue<std::int64_t>("SELECT COUNT(*) FROM chunk WHERE documentID = ?",
                                          {*documentID})
                .value_or(0);
        }
        return db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM chunk").value_or(0);
    });
}

void setChunkEmbedding(const ZorvaStore &store, std::string_view chunkID,
                       const std::optional<std::vector<float>> &embedding) {
    store.write([&](Database &db) {
        db.execute("UPDATE chunk SET embedding = ? WHERE id = ?",
                   {embeddingColumn(embedding), std::string(chunkID)});
    });
}

std::map<std::string, std::vector<float>>
chunkEmbeddings(const ZorvaStore &store,
                const std::optional<std::vector<std::string>> &documentIDs) {
    // No set takes all chunks, an empty set takes none, and otherwise a chunk passes if its
    // documentID is in the set. The filter runs here and not in SQL, so the statement stays the
    // same however long the list is.
    std::optional<std::set<std::string, std::less<>>> wanted;
    if (documentIDs) {
        wanted.emplace(documentIDs->begin(), documentIDs->end());
    }
    std::map<std::string, std::vector<float>> out;
    store.read([&](Database &db) {
        db.forEachRow("SELECT id, documentID, embedding FROM chunk WHERE embedding IS NOT NULL", {},
                      [&](const Row &row) {
                          if (wanted && !wanted->contains(row.get<std::string>(1))) {
                              return;
                          }
                          const DatabaseValue value = row.value(2);
                          // A value that is not a blob gives an empty vector, so the chunk still
                          // has an entry in the map.
                          const Blob *blob = value.blob();
                          out.emplace(row.get<std::string>(0),
                                      blob ? floatsFromBlob(*blob) : std::vector<float>{});
                      });
    });
    return out;
}

DeletionResult deleteDocument(const ZorvaStore &store, std::string_view id) {
    return store.write([&](Database &db) {
        const std::int64_t before = ZorvaStore::usedBytes(db);
        // The chunks are counted while the document still exists, because they go with it.
        const std::int64_t chunks =
            db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM chunk WHERE documentID = ?",
                                        {std::string(id)})
                .value_or(0);
        const bool removed = records::remove<DocumentRecord>(db, id);
        const std::int64_t after = ZorvaStore::usedBytes(db);
        // A document with 3 chunks counts as 4 rows, an unknown id as 0. The byte difference is
        // held at 0 or above in case the figure after the removal is the larger one.
        return DeletionResult{removed ? chunks + 1 : 0, std::max<std::int64_t>(before - after, 0)};
    });
}

} // namespace zorva::persistence
