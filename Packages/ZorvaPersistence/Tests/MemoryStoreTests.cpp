/*
 * Runs the memory functions against a store on a file: adding, updating, deleting, listing and
 * searching. The fixture's helpers add memories at given times, because lists and search results
 * come newest first and the expected order depends on those times. Where a test needs an id or an
 * origin that addMemory would not produce, it inserts the row with SQL and reads it back through
 * the same functions.
 */
#include "FileStore.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace memoryStoreTests {

using testing::at;

class Memories : public ::testing::Test {
protected:
    // By default the memory is enabled, written by the user and global, that is, without a
    // project.
    MemoryRecord add(std::string text, double time, std::optional<std::string> projectID = {},
                     MemoryEnabled enabled = MemoryEnabled::yes) {
        return addMemory(m.store, text, std::nullopt, enabled, MemoryOrigin::user, projectID,
                         std::nullopt, at(time));
    }
    // A project has to exist before a memory names it, so tests call this first. The id also
    // serves as the name.
    void addProject(const std::string &id) {
        m.store.write([&](Database &db) {
            records::insert(db, ProjectRecord(id, id, "", "folder", std::nullopt, std::nullopt,
                                              false, at(0), std::nullopt));
        });
    }
    // Keeps the order of the records, so one comparison checks both which memories came back and
    // how they are sorted.
    static std::vector<std::string> texts(const std::vector<MemoryRecord> &memories) {
        std::vector<std::string> out;
        for (const auto &memory : memories) {
            out.push_back(memory.text);
        }
        return out;
    }
    using Texts = std::vector<std::string>;

    testing::FileStore m;
};

TEST_F(Memories, AddTrimsRefusesEmptyAndStoresEveryField) {
    // The error is caught by hand so that its text can be compared; FAIL covers the case that
    // nothing is thrown.
    try {
        (void)add("  \n", 1);
        FAIL() << "an empty memory was stored";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::invalidOperation("A memory cannot be empty."));
        EXPECT_EQ(error.errorDescription(), "A memory cannot be empty.");
    }
    EXPECT_EQ(m.count("memory"), 0);

    addProject("P");
    // The memory below names conversation C, so its row is made here. Message M gets no row, and
    // the memory is stored all the same.
    m.store.write([](Database &db) {
        db.execute("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
                   " truncationStrategy) VALUES ('C', '', 0, 0, '{}', '{}', 'dropOldest')");
    });
    const MemoryRecord added = addMemory(m.store, " \tlikes tea \n", "C", MemoryEnabled::no,
                                         MemoryOrigin::agent, "P", "M", at(42.5));
    EXPECT_EQ(added.text, "likes tea");
    // A UUID in text form has 32 hex digits and 4 hyphens; the next check requires its letters to
    // be upper case.
    EXPECT_EQ(added.id.size(), 36U);
    EXPECT_EQ(added.id, core::text::uppercased(added.id));
    EXPECT_EQ(added.createdAt, at(42.5));
    EXPECT_EQ(added.updatedAt, at(42.5));
    EXPECT_FALSE(added.enabled);
    EXPECT_EQ(added.sourceConversationID, "C");
    EXPECT_EQ(added.projectID, "P");
    EXPECT_EQ(added.sourceMessageID, "M");
    // The memory is disabled, so a list of enabled ones would be empty.
    EXPECT_EQ(memories(m.store, EnabledOnly::no), std::vector{added});
    EXPECT_EQ(m.text("SELECT origin FROM memory"), "agent");
    EXPECT_EQ(m.text("SELECT typeof(createdAt) || ':' || createdAt FROM memory"), "real:42.5");
}

TEST_F(Memories, UpdateReplacesGivenFieldsAndAlwaysTheTime) {
    const MemoryRecord memory = add("old", 1);
    // An empty string is a new value, whereas nullopt leaves the field as it is. Unlike addMemory,
    // the update accepts an empty text.
    updateMemory(m.store, memory.id, std::string(""), std::nullopt, at(5));
    auto stored = memories(m.store, EnabledOnly::no).at(0);
    EXPECT_EQ(stored.text, ""); // not trimmed, empty accepted
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.updatedAt, at(5));
    EXPECT_EQ(stored.createdAt, at(1));

    // The first call changes the enabled flag alone. The second gives neither field and still
    // moves the update time from 6 to 7.
    updateMemory(m.store, memory.id, std::nullopt, MemoryEnabled::no, at(6));
    updateMemory(m.store, memory.id, std::nullopt, std::nullopt, at(7));
    stored = memories(m.store, EnabledOnly::no).at(0);
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.text, "");
    EXPECT_EQ(stored.updatedAt, at(7));

    try {
        updateMemory(m.store, "missing", std::string("x"), std::nullopt, at(8));
        FAIL() << "an unknown memory was updated";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
    EXPECT_EQ(m.count("memory"), 1);

    // Deleting an unknown id does nothing, while updating one throws.
    deleteMemory(m.store, "missing");
    deleteMemory(m.store, memory.id);
    EXPECT_EQ(m.count("memory"), 0);
}

TEST_F(Memories, ListsNewestFirstTiesByIdAndFilterByProject) {
    addProject("P");
    addProject("Q");
    const auto global = add("global", 10);
    const auto disabled = add("disabled", 20, std::nullopt, MemoryEnabled::no);
    const auto inP = add("in P", 30, "P");
    const auto inQ = add("in Q", 40, "Q");
    // Same time as inQ; listed by ascending identifier.
    m.store.write([](Database &db) {
        db.execute("INSERT INTO memory(id, text, createdAt, updatedAt) VALUES"
                   " ('00000000-TIE', 'tie', ?, ?)",
                   {at(40), at(40)});
    });
    // The id of inQ is random. It nearly always sorts after the fixed one, but an id that starts
    // with eight zeros would come before it, since T sorts after the hex digits. The expected
    // order is therefore worked out from the actual ids.
    const std::string tieFirst = std::min<std::string>("00000000-TIE", inQ.id);
    const std::string tieText = tieFirst == inQ.id ? "in Q" : "tie";
    const std::string tieOther = tieFirst == inQ.id ? "tie" : "in Q";

    EXPECT_EQ(texts(memories(m.store, EnabledOnly::no)),
              (Texts{tieText, tieOther, "in P", "disabled", "global"}));
    EXPECT_EQ(texts(memories(m.store, EnabledOnly::yes)),
              (Texts{tieText, tieOther, "in P", "global"}));
    // Without a project the result holds just the enabled global memories; with P it adds those of
    // P. Memories of Q and disabled ones appear in neither.
    EXPECT_EQ(texts(memoriesForProject(m.store, std::nullopt)), (Texts{"tie", "global"}));
    EXPECT_EQ(texts(memoriesForProject(m.store, "P")), (Texts{"tie", "in P", "global"}));
    (void)disabled;
}

TEST_F(Memories, RowsWithUnknownOriginsReadAsUserAndAreWrittenBackAsUser) {
    m.store.write([](Database &db) {
        db.execute("INSERT INTO memory(id, text, createdAt, updatedAt, origin) VALUES"
                   " ('A', 'a', 4, 4, 'robot'), ('B', 'b', 3, 3, 'Conversation'),"
                   " ('C', 'c', 2, 2, ''), ('D', 'd', 1, 1, 'conversation');"
                   "INSERT INTO memory(id, text, createdAt, updatedAt) VALUES ('E', 'e', 0, 0)");
    });
    // The times fall from 4 to 0, so the positions 0 to 4 are the rows A to E.
    const auto listed = memories(m.store, EnabledOnly::no);
    ASSERT_EQ(listed.size(), 5U);
    EXPECT_EQ(listed[0].origin, MemoryOrigin::user);
    EXPECT_EQ(listed[1].origin, MemoryOrigin::user);
    EXPECT_EQ(listed[2].origin, MemoryOrigin::user);
    EXPECT_EQ(listed[3].origin, MemoryOrigin::conversation);
    EXPECT_EQ(listed[4].origin, MemoryOrigin::user); // the column default

    // No field is given, yet the row is written back with the origin as it was read, so the stored
    // "robot" becomes "user".
    updateMemory(m.store, "A", std::nullopt, std::nullopt, at(9));
    EXPECT_EQ(m.text("SELECT origin FROM memory WHERE id = 'A'"), "user");

    // A value that is not text at all fails the read and loses nothing.
    m.store.write(
        [](Database &db) { db.execute("UPDATE memory SET origin = X'00' WHERE id = 'B'"); });
    // One unreadable row makes the whole list fail. Counting still works because it does not read
    // the origin.
    EXPECT_THROW((void)memories(m.store, EnabledOnly::no), core::DecodingError);
    EXPECT_EQ(m.count("memory"), 5);
}

TEST_F(Memories, SearchNeedsEveryWordAnywhere) {
    add("I drink tea", 1);
    add("I drink tea with my coffee", 2);
    add("Coffeehouse TEA-time", 3);
    add("Café au lait", 4);
    add("disabled tea coffee", 5, std::nullopt, MemoryEnabled::no);

    struct Case {
        std::string query;
        std::int64_t limit;
        Texts expected;
    };
    const std::vector<Case> cases{
        {"Coffee, tea!", 10, {"Coffeehouse TEA-time", "I drink tea with my coffee"}},
        {"tea", 1, {"Coffeehouse TEA-time"}},
        {"x", 2, {"Café au lait", "Coffeehouse TEA-time"}}, // no word left: newest first
        {"",
         10,
         {"Café au lait", "Coffeehouse TEA-time", "I drink tea with my coffee", "I drink tea"}},
        {"tea", 0, {}},
        {"tea", -3, {}},
        {"CAFÉ", 10, {"Café au lait"}},
        {"Cafe\xCC\x81", 10, {"Café au lait"}}, // decomposed accent
        {"milk", 10, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(texts(searchMemories(m.store, c.query, std::nullopt, c.limit)), c.expected)
            << c.query << " / " << c.limit;
    }
}

TEST_F(Memories, SearchKeepsToTheProjectAndTheGlobalMemories) {
    addProject("P");
    add("tea global", 1);
    add("tea in P", 2, "P");
    // No project means global memories alone, not those of every project.
    EXPECT_EQ(texts(searchMemories(m.store, "tea", std::nullopt, 10)), (Texts{"tea global"}));
    EXPECT_EQ(texts(searchMemories(m.store, "tea", "P", 10)), (Texts{"tea in P", "tea global"}));
    // Memories go with their project.
    m.store.write([](Database &db) { (void)records::remove<ProjectRecord>(db, "P"); });
    // Of the two memories the global one is left.
    EXPECT_EQ(m.count("memory"), 1);
}

} // namespace memoryStoreTests
} // namespace
} // namespace zorva::persistence
