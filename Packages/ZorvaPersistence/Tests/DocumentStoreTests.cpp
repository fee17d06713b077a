/*
 * Checks how document text is cut into chunks and how those chunks are kept in the database. The
 * Chunker cases work on strings alone, while the Documents cases each open a store of their own
 * and pass text through addDocument, which chunks it and inserts the rows. Reading, embedding,
 * counting and deleting then go through functions that share that store, so later expectations in
 * a test depend on the rows its earlier lines left behind.
 */
#include "FileStore.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace documentStoreTests {

using testing::at;
using Texts = std::vector<std::string>;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

TEST(Chunker, ClampsItsSettings) {
    // The expected side runs through the same constructor, so a row says that two settings end up
    // equal. A target of 10 rises to 16, whose half still admits the overlap of 8; -5 becomes 0;
    // and 900 is cut to 600, half of 1200.
    const std::vector<std::pair<std::pair<int, int>, Chunker>> cases{
        {{10, 8}, Chunker(16, 8)},
        {{1200, -5}, Chunker(1200, 0)},
        {{1200, 900}, Chunker(1200, 600)}};
    for (const auto &[given, expected] : cases) {
        const Chunker made(given.first, given.second);
        EXPECT_EQ(made.targetSize, expected.targetSize);
        EXPECT_EQ(made.overlap, expected.overlap);
    }
}

TEST(Chunker, ParagraphsLineEndsAndPacking) {
    const Chunker chunker(1200, 150);
    EXPECT_TRUE(chunker.chunks("").empty());
    EXPECT_TRUE(chunker.chunks(" \n\t\n \r\n").empty());
    const Texts expected{"one\ntwo\n\nthree"};
    // CR, LF and CRLF all count as line ends, a line holding just blanks or tabs separates
    // paragraphs, and outer white space goes, so the four spellings give one identical chunk.
    for (const std::string text :
         {"one\ntwo\n\nthree", "one\rtwo\r\rthree", "one\r\ntwo\r\n  \r\nthree",
          "\n\n  one\ntwo  \n \t \nthree\n"}) {
        EXPECT_EQ(chunker.chunks(text), expected) << text;
    }
    // Paragraphs are packed together while they fit, and the blank line between them counts: 500 +
    // 2 + 500 = 1002, within 1200.
    const std::string five(500, 'a');
    EXPECT_EQ(chunker.chunks(five + "\n\n" + five), Texts{five + "\n\n" + five});
    EXPECT_EQ(core::text::characterCount(chunker.chunks(five + "\n\n" + five)[0]), 1002U);
    // Here the joined length would be 600 + 2 + 600 = 1202, two over the target, so the second
    // paragraph opens a new chunk. Without a blank in the first, no overlap is carried over.
    const std::string six(600, 'b');
    EXPECT_EQ(chunker.chunks(six + "\n\n" + six), (Texts{six, six}));
}

TEST(Chunker, TheTailOfAFinishedChunkStartsTheNext) {
    const Chunker chunker(1200, 150);
    // The first chunk's last 150 characters: 100 'x', a blank, then 49 'y'.
    const std::string first =
        std::string(1000, 'a') + " " + std::string(100, 'x') + " " + std::string(49, 'y');
    // The first paragraph has 1151 characters, so adding 2 + 300 would pass 1200. The carried tail
    // starts after the first blank in the last 150 characters, which drops the cut-off run of 'x'
    // and keeps the 49 'y'.
    const std::string second(300, 'z');
    EXPECT_EQ(chunker.chunks(first + "\n\n" + second),
              (Texts{first, std::string(49, 'y') + "\n\n" + second}));
    // The last 150 characters hold no blank, so no word start is found and the next chunk begins
    // with its own text.
    const std::string solid(1150, 's');
    EXPECT_EQ(chunker.chunks(solid + "\n\n" + second), (Texts{solid, second}))
        << "no blank, no tail";
}

TEST(Chunker, LongParagraphsSplitAtSentencesBlanksOrHard) {
    const Chunker chunker(100, 10);
    // The target is inclusive: 100 characters stay whole and 101 are split.
    EXPECT_EQ(chunker.chunks(std::string(100, 'a')).size(), 1U);
    EXPECT_EQ(chunker.chunks(std::string(101, 'a')).size(), 2U);

    // A sentence end followed by a blank in the second half of the window wins over blanks.
    const std::string sentence = repeat("word ", 12) + "end. " + repeat("more ", 20);
    // The full stop is character 64 of the first window of 100, past its middle, so the cut falls
    // there although later blanks would give a longer piece.
    const auto pieces = chunker.split(sentence);
    EXPECT_EQ(pieces[0], repeat("word ", 12) + "end.");
    for (const auto &piece : pieces) {
        EXPECT_LE(core::text::characterCount(piece), 100U);
    }
    // Ideographic full stops end sentences without a blank.
    const std::string chinese = repeat("字", 70) + "。" + repeat("文", 70);
    EXPECT_EQ(chunker.split(chinese)[0], repeat("字", 70) + "。");
    // No white space: hard cuts every 100 characters, each later piece starting 10 earlier.
    std::string solid;
    for (int i = 0; i < 250; ++i) {
        solid += static_cast<char>('a' + i % 26);
    }
    // With an overlap of 10 the pieces cover 0 to 100, 90 to 190 and 180 to 250, so the last one
    // is 70 long.
    const auto hard = chunker.split(solid);
    ASSERT_EQ(hard.size(), 3U);
    EXPECT_EQ(hard[0], solid.substr(0, 100));
    EXPECT_EQ(hard[1], solid.substr(90, 100));
    EXPECT_EQ(hard[2], solid.substr(180));
    // Characters, never bytes: combining marks stay with their letters.
    const std::string accented = repeat("e\u0301", 250);
    for (const auto &piece : chunker.split(accented)) {
        EXPECT_TRUE(piece.starts_with("e")) << "a cut fell inside a character";
        EXPECT_LE(core::text::characterCount(piece), 100U);
    }
}

TEST(Documents, AddReadAndDeleteWithChunks) {
    testing::FileStore m;
    // A target of 16 with no overlap makes each paragraph its own chunk: "second paragraph" is
    // exactly 16 characters, and joining any two neighbours would exceed that.
    const Chunker chunker(16, 0);
    const std::string text = "ééé\n\nsecond paragraph\n\nthird one here";
    const auto doc = addDocument(m.store, "notes.md", "markdown", text, chunker, at(5));
    EXPECT_EQ(doc.byteSize, static_cast<std::int64_t>(text.size()));
    // Size is counted in UTF-8 bytes: three é of two bytes each.
    EXPECT_EQ(addDocument(m.store, "x", "markdown", "ééé", chunker, at(1)).byteSize, 6);
    EXPECT_EQ(doc.sha256.size(), 64U);
    EXPECT_EQ(doc.sha256, core::text::lowercased(doc.sha256));
    const auto stored = chunks(m.store, doc.id, WithEmbedding::no);
    ASSERT_EQ(stored.size(), 3U);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].ordinal, std::int64_t(i));
        EXPECT_EQ(stored[i].text, chunker.chunks(text)[i]);
    }
    // The same text may be stored twice. Both documents then share one hash, which is why the
    // lookup below compares hashes and not ids.
    const auto twin = addDocument(m.store, "again", "markdown", text, chunker, at(6));
    EXPECT_EQ(twin.sha256, doc.sha256);
    EXPECT_EQ(documentWithSHA256(m.store, doc.sha256)->sha256, doc.sha256);
    EXPECT_FALSE(documentWithSHA256(m.store, std::string(64, '0')));
    EXPECT_EQ(documents(m.store).front().id, twin.id);
    EXPECT_EQ(document(m.store, doc.id), doc);
    EXPECT_EQ(chunkCount(m.store, doc.id), 3);
    // No id means all documents: three chunks for the first, one for "x" and three for the twin.
    EXPECT_EQ(chunkCount(m.store, std::nullopt), 7);

    setChunkEmbedding(m.store, stored[0].id, std::vector<float>{1.5F, -2});
    // An empty vector is a stored embedding, distinct from having none, so it still counts among
    // the two found below.
    setChunkEmbedding(m.store, stored[1].id, std::vector<float>{});
    // An unknown chunk id is passed over without an exception and adds no entry.
    setChunkEmbedding(m.store, "nope", std::vector<float>{1});
    EXPECT_EQ(chunks(m.store, doc.id, WithEmbedding::yes)[0].embedding,
              (std::vector<float>{1.5F, -2}));
    EXPECT_FALSE(chunks(m.store, doc.id, WithEmbedding::no)[0].embedding);
    const auto all = chunkEmbeddings(m.store, std::nullopt);
    EXPECT_EQ(all.size(), 2U);
    EXPECT_TRUE(all.at(stored[1].id).empty());
    // An empty list of documents selects nothing, whereas an absent list selects them all.
    EXPECT_TRUE(chunkEmbeddings(m.store, std::vector<std::string>{}).empty());
    EXPECT_EQ(chunkEmbeddings(m.store, std::vector<std::string>{twin.id}).size(), 0U);
    // Passing no vector clears the embedding, which leaves just the empty one of the second chunk.
    setChunkEmbedding(m.store, stored[0].id, std::nullopt);
    EXPECT_EQ(chunkEmbeddings(m.store, std::vector{doc.id}).size(), 1U);

    const auto big =
        addDocument(m.store, "big", "source", repeat("chunk text here\n\n", 12), chunker, at(7));
    EXPECT_EQ(chunkCount(m.store, big.id), 12);
    // The 13 rows are the document and its 12 chunks; the full-text rows are not part of the
    // figure. A repeated delete finds nothing and reports 0.
    EXPECT_EQ(deleteDocument(m.store, big.id).rowsDeleted, 13);
    EXPECT_EQ(deleteDocument(m.store, big.id).rowsDeleted, 0);
    // Deleting also clears the full-text index, which is back to one row for each of the seven
    // remaining chunks.
    EXPECT_EQ(m.count("chunk_fts"), 7);
}

TEST(Documents, AFailingChunkLeavesNoDocument) {
    testing::FileStore m;
    // The trigger lets the chunk with ordinal 0 in and refuses the next, so the failure comes in
    // the middle of the insert. ABORT undoes just the failing statement; the empty tables below
    // therefore need addDocument to roll back its whole transaction.
    m.store.write([](Database &db) {
        db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON chunk WHEN NEW.ordinal = 1 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    EXPECT_THROW((void)addDocument(m.store, "d", "k", 1, std::string(64, 'a'),
                                   {ChunkDraft{"a", std::nullopt}, ChunkDraft{"b", std::nullopt}},
                                   at(1)),
                 SQLiteError);
    EXPECT_EQ(m.count("document"), 0);
    EXPECT_EQ(m.count("chunk"), 0);
}

} // namespace documentStoreTests
} // namespace
} // namespace zorva::persistence
