/*
 * Checks how memories, chunks, documents and projects are converted, compared and stored. The
 * first tests call the conversions of origins and embeddings directly; others compare JSON text,
 * equality and hashes. ChunkRows reads chunks from literal SELECT statements, which makes wrong or
 * missing columns easy to produce, while KnowledgeRows writes to the tables of a store on a file.
 * The byte layout of embeddings links these levels: the same floats are expected from the
 * conversion functions, from the row reader and in the stored column.
 */
#include "FileStore.hpp"
#include "ZorvaPersistence/Records/ChunkRecord.hpp"
#include "ZorvaPersistence/Records/DocumentRecord.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaPersistence/SQLite/DatabaseQueue.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace knowledgeRecordTests {

using testing::at;
using testing::FileStore;

// An origin is read in two ways. fromRawValue takes an exact raw value or gives nothing, while
// memoryOriginReading, JSON decoding and column reading turn an unknown text into user.
TEST(MemoryOriginTest, StrictRawValuesTolerantReadingAndLabels) {
    // The order of the cases is compared too, so a reordered list fails here.
    EXPECT_EQ(core::allCases<MemoryOrigin>(),
              (std::array{MemoryOrigin::user, MemoryOrigin::conversation, MemoryOrigin::agent}));
    EXPECT_EQ(label(MemoryOrigin::user), "you wrote it");
    EXPECT_EQ(label(MemoryOrigin::conversation), "saved from a conversation");
    EXPECT_EQ(label(MemoryOrigin::agent), "proposed by an agent and approved by you");

    struct Case {
        std::string text;
        std::optional<MemoryOrigin> strict;
        MemoryOrigin tolerant;
    };
    // Matching is case-sensitive: "Conversation" has no strict value and reads as user, although
    // "conversation" is known.
    const std::vector<Case> cases{
        {"user", MemoryOrigin::user, MemoryOrigin::user},
        {"conversation", MemoryOrigin::conversation, MemoryOrigin::conversation},
        {"agent", MemoryOrigin::agent, MemoryOrigin::agent},
        {"Conversation", std::nullopt, MemoryOrigin::user},
        {"Agent", std::nullopt, MemoryOrigin::user},
        {"", std::nullopt, MemoryOrigin::user},
        {"robot", std::nullopt, MemoryOrigin::user},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(core::fromRawValue<MemoryOrigin>(c.text), c.strict) << c.text;
        EXPECT_EQ(memoryOriginReading(c.text), c.tolerant) << c.text;
        EXPECT_EQ(core::decode<MemoryOrigin>(core::JSONValue(c.text)), c.tolerant) << c.text;
        EXPECT_EQ(DatabaseValueConvertible<MemoryOrigin>::fromDatabaseValue(c.text, "origin"),
                  c.tolerant)
            << c.text;
    }
    // Not text at all is a failure, in a column and in JSON.
    EXPECT_THROW((void)DatabaseValueConvertible<MemoryOrigin>::fromDatabaseValue(7, "origin"),
                 core::DecodingError);
    EXPECT_THROW((void)core::decode<MemoryOrigin>(core::JSONValue(7)), core::DecodingError);
    EXPECT_EQ(core::encode(MemoryOrigin::agent), core::JSONValue("agent"));
}

TEST(EmbeddingBlobTest, LittleEndianFloatsWithoutHeader) {
    // As an IEEE 754 single, 1.0 is 0x3F800000; with the lowest byte first this gives 00 00 80 3F.
    // The four bytes of each float follow one another with no count in front.
    EXPECT_EQ(blobFromFloats(std::vector<float>{1.0F}), (Blob{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(blobFromFloats(std::vector<float>{1.0F, -2.0F}),
              (Blob{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
    EXPECT_TRUE(blobFromFloats(std::vector<float>{}).empty());
    // An absent embedding becomes NULL and an empty one a blob of zero length, so the two can
    // still be told apart after storage.
    EXPECT_TRUE(embeddingColumn(std::nullopt).isNull());
    EXPECT_EQ(embeddingColumn(std::vector<float>{}), DatabaseValue(Blob{}));

    struct Case {
        std::size_t bytes;
        std::size_t floats;
    };
    const Blob nine{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0xFF};
    // The number of floats is the number of bytes divided by four, rounded down. With 7 bytes the
    // last three are dropped and one float remains; with 9 the single byte 0xFF is dropped and two
    // remain. Fewer than four bytes give an empty list, not an error.
    for (const Case c : {Case{0, 0}, Case{3, 0}, Case{4, 1}, Case{7, 1}, Case{8, 2}, Case{9, 2}}) {
        const auto floats = floatsFromBlob(std::span(nine).first(c.bytes));
        ASSERT_EQ(floats.size(), c.floats) << c.bytes;
        if (c.floats >= 1) {
            EXPECT_EQ(floats[0], 1.0F);
        }
        if (c.floats >= 2) {
            EXPECT_EQ(floats[1], -2.0F);
        }
    }

    // Every bit pattern comes back unchanged, NaN payloads and infinities included.
    const std::vector<std::uint32_t> patterns{0x7FC00001, 0xFF800000, 0x7F800000,
                                              0x80000000, 0x00000001, 0xDEADBEEF};
    std::vector<float> values;
    for (const auto bits : patterns) {
        values.push_back(std::bit_cast<float>(bits));
    }
    // The results are compared as integers because float comparison would not do: a NaN is unequal
    // to itself, and negative zero equals positive zero.
    const auto back = floatsFromBlob(blobFromFloats(values));
    ASSERT_EQ(back.size(), patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), patterns[i]) << i;
    }
}

// Chunk rows are read by column name; these select the named columns directly.
class ChunkRows : public ::testing::Test {
protected:
    // "SELECT" with the values as SQL, named id, documentID, ordinal, text and embedding in
    // that order; values beyond the fifth keep their own names.
    static std::string select(std::initializer_list<std::string_view> values) {
        // The position of a value decides its name: {"'C1'", "'D1'"} becomes SELECT 'C1' AS id,
        // 'D1' AS documentID. A shorter list leaves out the later columns altogether, which is how
        // the tests get a row without an embedding or a text.
        constexpr std::array<std::string_view, 5> names{"id", "documentID", "ordinal", "text",
                                                        "embedding"};
        std::string sql = "SELECT ";
        std::size_t i = 0;
        for (const auto value : values) {
            sql += (i == 0 ? "" : ", ") + std::string(value);
            // A sixth value has no entry in names, so it is added without an alias.
            if (i < names.size()) {
                sql += " AS " + std::string(names[i]);
            }
            ++i;
        }
        return sql;
    }

    // Reads the first row of the statement. The result is dereferenced without a check, so the
    // statement has to return a row, as a SELECT of literals without FROM does. A DecodingError
    // thrown by fromRow leaves through this method, and the tests of bad values depend on that.
    ChunkRecord read(std::string_view sql, const StatementArguments &arguments,
                     WithEmbedding withEmbedding) {
        return m_queue.read([&](Database &db) {
            return *db.fetchOne(sql, arguments, [&](const Row &row) {
                return ChunkRecord::fromRow(row, withEmbedding);
            });
        });
    }

    // No tables are created here; the statements take their values from literals and bound
    // arguments.
    DatabaseQueue m_queue{DatabaseConfiguration{}};
};

TEST_F(ChunkRows, EmbeddingFollowsTheBlobRulesOrIsSkipped) {
    // The placeholder stands in the embedding position, so one statement serves all the cases. The
    // sixth value shows that a further column does no harm.
    const std::string sql = select({"'C1'", "'D1'", "3", "'text'", "?", "'extra'"});
    struct Case {
        DatabaseValue column;
        std::optional<std::vector<float>> expected;
    };
    // In order: NULL is an absent embedding, an empty blob an empty one, three bytes are too few
    // for a float, and nine bytes give two floats with one byte left over.
    const std::vector<Case> cases{
        {DatabaseValue(), std::nullopt},
        {Blob{}, std::vector<float>{}},
        {Blob{1, 2, 3}, std::vector<float>{}},
        {Blob{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x01},
         std::vector<float>{1.0F, -2.0F}},
    };
    for (const auto &c : cases) {
        const ChunkRecord chunk = read(sql, {c.column}, WithEmbedding::yes);
        EXPECT_EQ(chunk.id, "C1");
        EXPECT_EQ(chunk.documentID, "D1");
        EXPECT_EQ(chunk.ordinal, 3);
        EXPECT_EQ(chunk.text, "text");
        EXPECT_EQ(chunk.embedding, c.expected);
        // Skipping the embedding gives an absent one even when the column holds floats.
        EXPECT_EQ(read(sql, {c.column}, WithEmbedding::no).embedding, std::nullopt);
    }
    // Without the embedding, four columns are enough.
    const ChunkRecord four = read(select({"'C2'", "'D2'", "0", "''"}), {}, WithEmbedding::no);
    EXPECT_EQ(four, (ChunkRecord{"C2", "D2", 0, "", std::nullopt}));
    // The order of the columns does not matter; the first of a repeated name is read.
    EXPECT_EQ(read("SELECT 'x' AS extra, 1 AS ordinal, 'C3' AS id, 't' AS text, 'D3' AS documentID,"
                   " 'C4' AS id",
                   {}, WithEmbedding::no),
              (ChunkRecord{"C3", "D3", 1, "t", std::nullopt}));
}

TEST_F(ChunkRows, ValuesOfTheWrongKindFailTheRead) {
    // Each statement has one defect: a NULL id, a text as ordinal, a NULL text, a text as
    // embedding, no embedding column, and no text column.
    const std::vector<std::string> bad{
        select({"NULL", "'D'", "0", "'t'", "NULL"}),
        select({"'C'", "'D'", "'zero'", "'t'", "NULL"}),
        select({"'C'", "'D'", "0", "NULL", "NULL"}),
        select({"'C'", "'D'", "0", "'t'", "'not a blob'"}),
        select({"'C'", "'D'", "0", "'t'"}),
        "SELECT 'C' AS id, 'D' AS documentID, 0 AS ordinal, NULL AS embedding",
    };
    // The embedding has to be asked for here. Without it the row of four columns would be read
    // successfully, as the test above shows.
    for (const auto &sql : bad) {
        EXPECT_THROW((void)read(sql, {}, WithEmbedding::yes), core::DecodingError) << sql;
    }
}

TEST(ChunkRecordTest, JSONFormEqualityAndHashing) {
    const ChunkRecord plain{"C", "D", 2, "hello", std::nullopt};
    const auto json = core::encode(plain);
    // Keys come out sorted, and an absent embedding has no key at all.
    EXPECT_EQ(json.serialized(), R"({"documentID":"D","id":"C","ordinal":2,"text":"hello"})");
    EXPECT_EQ(core::decode<ChunkRecord>(json), plain);

    ChunkRecord embedded = plain;
    // Both values are exact in binary, so their JSON text has no rounding digits; -1.0 is written
    // as -1.
    embedded.embedding = std::vector<float>{0.5F, -1.0F};
    EXPECT_EQ(core::encode(embedded).serialized(),
              R"({"documentID":"D","embedding":[0.5,-1],"id":"C","ordinal":2,"text":"hello"})");
    EXPECT_EQ(core::decode<ChunkRecord>(core::encode(embedded)), embedded);
    EXPECT_NE(plain, embedded);

    ChunkRecord empty = plain;
    empty.embedding = std::vector<float>{};
    EXPECT_NE(plain, empty); // an empty embedding is present
    // The three records differ in their embedding alone (absent, filled, empty), so a set that
    // keeps all three shows that equality takes it into account.
    const std::unordered_set<ChunkRecord> set{plain, embedded, empty};
    EXPECT_EQ(set.size(), 3U);

    EXPECT_EQ(ChunkDraft{"t"}.embedding, std::nullopt);
    EXPECT_NE(ChunkDraft{"t"}, (ChunkDraft{"t", std::vector<float>{}}));
    const ChunkHit hit{plain, "Doc", 1.5};
    // A hit has no id of its own to set; it gives the id of its chunk.
    EXPECT_EQ(hit.id(), "C");
    EXPECT_NE(hit, (ChunkHit{plain, "Doc", 0}));
}

TEST(ProjectRecordTest, UpdatedAtDefaultsToCreatedAtAndSummariesCompareCounts) {
    // The last argument is the update time; when it is absent, the creation time is used, here
    // 100.
    const ProjectRecord fresh("P", "Work", "", "folder", std::nullopt, std::nullopt, false, at(100),
                              std::nullopt);
    EXPECT_EQ(fresh.updatedAt, at(100));
    const ProjectRecord touched("P", "Work", "", "folder", std::nullopt,
                                core::RoutingMode::balanced, true, at(100), at(250));
    EXPECT_EQ(touched.updatedAt, at(250));
    EXPECT_EQ(touched.routingMode, core::RoutingMode::balanced);
    EXPECT_TRUE(touched.archived);

    const ProjectSummary empty{fresh, 0, 0, 0};
    EXPECT_EQ(empty.id(), "P");
    EXPECT_NE(empty, (ProjectSummary{fresh, 0, 1, 0}));
    // Equal values have to hash alike, or unordered containers would fail to find them.
    EXPECT_EQ(std::hash<ProjectSummary>{}(empty), std::hash<ProjectSummary>{}({fresh, 0, 0, 0}));

    // Canonically equivalent texts are equal and hash alike.
    MemoryRecord composed;
    // The accented letter is one code point here, two bytes in UTF-8. The other text has a plain e
    // followed by a combining accent, so it is 6 bytes long instead of 5, and a comparison of
    // bytes would call the two different.
    composed.text = "caf\xC3\xA9";
    MemoryRecord decomposed = composed;
    decomposed.text = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<MemoryRecord>{}(composed), std::hash<MemoryRecord>{}(decomposed));
    // The same equivalence holds for a text nested in a hit's chunk.
    EXPECT_EQ((ChunkHit{{"C", "D", 0, composed.text}, "n", 1}),
              (ChunkHit{{"C", "D", 0, decomposed.text}, "n", 1}));

    // SQL in these tests writes table names out as literals, so a changed constant would no longer
    // match it.
    EXPECT_EQ(ProjectRecord::databaseTableName, "project");
    EXPECT_EQ(MemoryRecord::databaseTableName, "memory");
    EXPECT_EQ(DocumentRecord::databaseTableName, "document");
    EXPECT_EQ(MemoryRecord{}.origin, MemoryOrigin::user);
}

TEST(ProjectRecordTest, JSONFormLeavesOutAbsentOptionals) {
    const ProjectRecord plain("P", "Work", "Be brief.", "folder", std::nullopt, std::nullopt, false,
                              at(0), std::nullopt);
    const auto json = core::encode(plain);
    // Looking up a key gives a pointer, which is null when the key is missing. An absent optional
    // is thus left out and not written as a JSON null.
    EXPECT_EQ(json["defaultModel"], nullptr);
    EXPECT_EQ(json["routingMode"], nullptr);
    EXPECT_EQ(core::decode<ProjectRecord>(json), plain);

    const ProjectRecord custom("P", "Work", "", "star",
                               core::ModelRef(core::ProviderKind::custom, "m", "E"),
                               core::RoutingMode::localOnly, true, at(5), at(6));
    const auto customJSON = core::encode(custom);
    // The model is a nested object, so its endpoint is reached through two lookups, each
    // dereferenced.
    EXPECT_EQ((*customJSON["defaultModel"])["endpointID"]->serialized(), "\"E\"");
    EXPECT_EQ(*customJSON["routingMode"], core::JSONValue("localOnly"));
    EXPECT_EQ(core::decode<ProjectRecord>(customJSON), custom);
}

class KnowledgeRows : public ::testing::Test {
protected:
    FileStore m;
};

TEST_F(KnowledgeRows, ProjectColumnsAndGenericOperations) {
    const ProjectRecord plain("P1", "Plain", "", "folder", std::nullopt, std::nullopt, false,
                              at(1.25), std::nullopt);
    const ProjectRecord custom("P2", "Custom", "Answer in French.", "star",
                               core::ModelRef(core::ProviderKind::custom, "llama", "E1"),
                               core::RoutingMode::costOptimized, true, at(2), at(3));
    m.store.write([&](Database &db) {
        records::insert(db, plain);
        records::insert(db, custom);
    });
    // In SQL, joining anything with NULL gives NULL, so a bare join could not show that both
    // columns are NULL. quote() turns each into the text NULL first, hence "NULLNULL".
    EXPECT_EQ(m.text("SELECT quote(defaultModel) || quote(routingMode) FROM project"
                     " WHERE id = 'P1'"),
              "NULLNULL");
    // The model reference is kept in one column as JSON text with sorted keys.
    EXPECT_EQ(m.text("SELECT defaultModel FROM project WHERE id = 'P2'"),
              R"({"endpointID":"E1","modelID":"llama","provider":"custom"})");
    // Three columns are checked in one string: the routing mode by its raw name, the archived flag
    // as 1, and the update time as a floating-point number.
    EXPECT_EQ(m.text("SELECT routingMode || archived || typeof(updatedAt) FROM project"
                     " WHERE id = 'P2'"),
              "costOptimized1real");

    m.store.write([&](Database &db) {
        EXPECT_EQ(records::find<ProjectRecord>(db, "P2"), custom);
        EXPECT_EQ(records::find<ProjectRecord>(db, "P3"), std::nullopt);
        ProjectRecord renamed = plain;
        renamed.name = "Renamed";
        records::updateByID(db, renamed);
        EXPECT_EQ(records::find<ProjectRecord>(db, "P1"), renamed);
        // An update of an id without a row throws; it does not insert the record.
        ProjectRecord gone = plain;
        gone.id = "P9";
        EXPECT_THROW(records::updateByID(db, gone), ZorvaStoreError);
        // The result tells whether a row was deleted, so the same call gives false the second
        // time.
        EXPECT_TRUE(records::remove<ProjectRecord>(db, "P1"));
        EXPECT_FALSE(records::remove<ProjectRecord>(db, "P1"));
    });
}

TEST_F(KnowledgeRows, DocumentsRoundTripAndLoseTheirProject) {
    m.store.write([&](Database &db) {
        // Parents go in first: the document names project P, and the chunk names document D.
        records::insert(db, ProjectRecord("P", "P", "", "folder", std::nullopt, std::nullopt, false,
                                          at(0), std::nullopt));
        records::insert(
            db, DocumentRecord{"D", "notes.md", "markdown", 12, std::string(64, 'a'), at(5), "P"});
        // Chunks are written by hand; their embedding keeps the blob format.
        db.execute("INSERT INTO chunk(id, documentID, ordinal, text, embedding)"
                   " VALUES ('C', 'D', 0, 'hello', ?)",
                   {embeddingColumn(std::vector<float>{1.0F, -2.0F})});
    });
    // The column list and the row reader both come from ChunkRecord, so this also checks that they
    // fit together.
    const auto chunk = m.store.read([](Database &db) {
        return db.fetchOne(
            std::string("SELECT ") + std::string(ChunkRecord::selectedColumns) + " FROM chunk", {},
            [](const Row &row) { return ChunkRecord::fromRow(row, WithEmbedding::yes); });
    });
    EXPECT_EQ(chunk, (ChunkRecord{"C", "D", 0, "hello", std::vector<float>{1.0F, -2.0F}}));
    // These are the stored bytes themselves, checked without the reader: 1.0 and then -2.0, lowest
    // byte first.
    EXPECT_EQ(m.text("SELECT hex(embedding) FROM chunk"), "0000803F000000C0");

    // Removing the project keeps the document and clears its project id.
    m.store.write([](Database &db) { (void)records::remove<ProjectRecord>(db, "P"); });
    const auto document =
        m.store.read([](Database &db) { return records::find<DocumentRecord>(db, "D"); });
    ASSERT_TRUE(document);
    EXPECT_EQ(document->projectID, std::nullopt);
    EXPECT_EQ(document->byteSize, 12);

    // Removing a document takes its chunks along; the chunk is not deleted separately.
    m.store.write([](Database &db) { EXPECT_TRUE(records::remove<DocumentRecord>(db, "D")); });
    EXPECT_EQ(m.count("chunk"), 0);
}

} // namespace knowledgeRecordTests
} // namespace
} // namespace zorva::persistence
