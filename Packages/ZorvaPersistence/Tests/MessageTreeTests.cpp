/*
 * Checks how the messages of a conversation are read as a tree, in which each message names its
 * parent and the conversation names its active leaf. The fixture starts a test with one new
 * conversation; a test then inserts messages with chosen ids, parents and times, and sets the leaf
 * where an active path is wanted. Reads are compared as lists of ids, so order counts as much as
 * content. Two tests close a loop of parents with plain SQL, and the last one compares a large
 * random tree with the same tree walked in memory.
 */
#include "ConversationTestSupport.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>

namespace zorva::persistence {
namespace {
namespace messageTreeTests {

using testing::at;
using testing::ids;
using Role = core::PromptMessage::Role;
using IDs = std::vector<std::string>;

// Inserts and leaf changes go to the one conversation c; a test that needs a second conversation
// creates it itself.
class MessageTree : public ::testing::Test {
protected:
    // Messages need an existing conversation, so it is made before the test body runs.
    void SetUp() override { c = testing::newConversation(m.store).id; }
    void insert(const std::string &id, std::optional<std::string> parent, double time) {
        m.store.write([&](Database &db) { testing::insertMessage(db, c, id, parent, time); });
    }
    // Passing nullopt clears the leaf, and a conversation without a leaf has no active path.
    void leaf(const std::optional<std::string> &id) {
        m.store.write([&](Database &db) { testing::setLeaf(db, c, id); });
    }

    testing::FileStore m;
    std::string c;
};

// The limit counts from the leaf upwards, but the result still runs from the oldest message to the
// newest.
TEST_F(MessageTree, ActivePathOfALinearConversationHonoursItsLimit) {
    const IDs all{"A", "B", "C", "D", "E"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each message becomes the child of the one before it, and A is the root.
        insert(all[i], i == 0 ? std::nullopt : std::optional(all[i - 1]), double(i));
    }
    EXPECT_TRUE(activePath(m.store, c, std::nullopt).empty()) << "no leaf, no path";
    leaf("E");
    // A limit of 2 keeps D and E. Zero behaves like 1 and still returns the leaf, and a limit
    // above the length of 5 returns the whole path.
    const std::vector<std::pair<std::optional<std::int64_t>, IDs>> cases{
        {std::nullopt, all}, {2, {"D", "E"}}, {1, {"E"}}, {0, {"E"}}, {5, all}, {9, all}};
    for (const auto &[limit, expected] : cases) {
        EXPECT_EQ(ids(activePath(m.store, c, limit)), expected) << limit.value_or(-1);
    }
    // This path ends at the message asked for, so the active leaf E has no influence on it.
    EXPECT_EQ(ids(pathToMessage(m.store, "C")), (IDs{"A", "B", "C"}));
    EXPECT_TRUE(pathToMessage(m.store, "nope").empty());
    EXPECT_TRUE(activePath(m.store, "no conversation", std::nullopt).empty());
    EXPECT_EQ(messageCount(m.store, c), 5);
    EXPECT_EQ(messageCount(m.store, "no conversation"), 0);
    EXPECT_EQ(message(m.store, "B")->completion.text, "text of B");
    EXPECT_FALSE(message(m.store, "nope"));
}

// Siblings are ordered by creation time and then by id, so A comes before B although it was
// inserted later.
TEST_F(MessageTree, SiblingsChildrenAndPositionsFollowSiblingOrder) {
    // Two roots; R1 has three children, two created in the same instant (ordered by id).
    insert("R1", std::nullopt, 1);
    insert("R2", std::nullopt, 2);
    insert("Z", "R1", 5);
    insert("B", "R1", 3);
    insert("A", "R1", 3);
    insert("Only", "R2", 6);
    EXPECT_EQ(ids(siblings(m.store, "B")), (IDs{"A", "B", "Z"}));
    EXPECT_EQ(ids(siblings(m.store, "R2")), (IDs{"R1", "R2"}));
    EXPECT_EQ(ids(children(m.store, "R1")), (IDs{"A", "B", "Z"}));
    EXPECT_TRUE(children(m.store, "Only").empty());
    // Both functions have the same signature, so one loop can check that an unknown message is an
    // error for them rather than an empty list.
    for (const auto &unknown : {siblings, children}) {
        try {
            (void)unknown(m.store, "nope");
            FAIL();
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error, ZorvaStoreError::notFound("This message"));
            EXPECT_EQ(error.errorDescription(), "This message no longer exists.");
        }
    }
    const auto positions = branchPositions(m.store, c);
    // The numbers are the index from zero and the size of the group. The message Only is absent
    // because it has no sibling to switch to.
    const std::map<std::string, BranchPosition> expected{{"R1", {0, 2, {"R1", "R2"}}},
                                                         {"R2", {1, 2, {"R1", "R2"}}},
                                                         {"A", {0, 3, {"A", "B", "Z"}}},
                                                         {"B", {1, 3, {"A", "B", "Z"}}},
                                                         {"Z", {2, 3, {"A", "B", "Z"}}}};
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(core::encode(positions.at("B")).serialized(false),
              R"({"count":3,"index":1,"siblingIDs":["A","B","Z"]})");
    EXPECT_TRUE(branchPositions(m.store, "no conversation").empty());

    // The newest child: latest time, then the greatest id among equal times.
    m.store.read([](Database &db) {
        EXPECT_EQ(deepestLeaf(db, "R1"), "Z");
        EXPECT_EQ(deepestLeaf(db, "R2"), "Only");
        // A message without children is its own deepest leaf, and an id that is not stored comes
        // back unchanged.
        EXPECT_EQ(deepestLeaf(db, "Only"), "Only");
        EXPECT_EQ(deepestLeaf(db, "nope"), "nope");
    });
    m.store.write([](Database &db) { db.execute("DELETE FROM message WHERE id = 'Z'"); });
    // With Z gone, A and B share the latest time, and the greater id wins.
    m.store.read([](Database &db) { EXPECT_EQ(deepestLeaf(db, "R1"), "B"); });
    // This is the order of insertion, not sibling order: B was stored before A, though both have
    // the same time.
    EXPECT_EQ(ids(allMessages(m.store, c)), (IDs{"R1", "R2", "B", "A", "Only"}));
}

// The prompt's read keeps every field a prompt is made of, in the path's order, and leaves the
// rest at its default.
TEST_F(MessageTree, ThePromptPathReadsWhatAPromptIsMadeOf) {
    insert("Q", std::nullopt, 0);
    // The answer gets a reasoning summary, usage, a model and a bookmark as well, so a prompt read
    // that carried them along would differ from the expected records.
    m.store.write([&](Database &db) {
        MessageRecord answer;
        answer.id = "A";
        answer.conversationID = c;
        answer.parentID = "Q";
        answer.role = Role::assistant;
        answer.completion.text = "calling";
        answer.completion.reasoningSummary = "thought";
        answer.completion.toolCalls = {core::ToolCall{.id = "call-1",
                                                      .name = "search",
                                                      .arguments = core::JSONValue::Object{},
                                                      .providerState = std::nullopt}};
        answer.completion.status = MessageStatus::stopped;
        answer.completion.reportedModel = "reported";
        answer.completion.usage = core::TokenUsage();
        answer.completion.usage->inputTokens = 3;
        answer.completion.timeToFirstToken = 0.5;
        answer.model = core::ModelRef(core::ProviderKind::openAI, "gpt");
        answer.createdAt = at(1);
        answer.updatedAt = at(2);
        answer.bookmarked = true;
        answer.insert(db);
        MessageRecord result;
        result.id = "T";
        result.conversationID = c;
        result.parentID = "A";
        result.role = Role::tool;
        result.completion.text = "found";
        result.completion.status = MessageStatus::failed;
        result.toolCallID = "call-1";
        result.toolName = "search";
        result.toolIsError = true;
        result.createdAt = at(3);
        result.updatedAt = at(3);
        result.insert(db);
    });
    leaf("T");
    // The full read supplies the expected values, which are then cut down to the fields a prompt
    // uses.
    std::vector<MessageRecord> expected = activePath(m.store, c, std::nullopt);
    ASSERT_EQ(ids(expected), (IDs{"Q", "A", "T"}));
    for (MessageRecord &record : expected) {
        // Starts from an empty record, so whatever is not copied below must be at its default in
        // the prompt path as well.
        MessageRecord kept;
        kept.id = record.id;
        kept.conversationID = record.conversationID;
        kept.parentID = record.parentID;
        kept.role = record.role;
        kept.completion.text = record.completion.text;
        kept.completion.toolCalls = record.completion.toolCalls;
        kept.completion.status = record.completion.status;
        kept.toolCallID = record.toolCallID;
        kept.toolName = record.toolName;
        kept.toolIsError = record.toolIsError;
        record = kept;
    }
    EXPECT_EQ(activePromptPath(m.store, c), expected);
    // Both sides of the comparison above come from the store, so tool calls lost by both would
    // still match; this count rules that out.
    EXPECT_EQ(activePromptPath(m.store, c)[1].completion.toolCalls.size(), 1U);
    EXPECT_TRUE(activePromptPath(m.store, "no conversation").empty());
}

// The times 1, 2 and 3 fix the order. X belongs to the other conversation and shows up when no
// conversation is given.
TEST_F(MessageTree, BookmarksNewestFirstPerConversationOrEverywhere) {
    const std::string other = testing::newConversation(m.store).id;
    insert("A", std::nullopt, 1);
    insert("B", "A", 2);
    m.store.write([&](Database &db) {
        testing::insertMessage(db, other, "X", std::nullopt, 3);
        db.execute("UPDATE message SET bookmarked = 1 WHERE id IN ('A', 'B', 'X')");
    });
    EXPECT_EQ(ids(bookmarks(m.store, c)), (IDs{"B", "A"}));
    EXPECT_EQ(ids(bookmarks(m.store, std::nullopt)), (IDs{"X", "B", "A"}));
    EXPECT_TRUE(bookmarks(m.store, "no conversation").empty());
}

// Making B the parent of A closes a loop that inserts alone would not produce, because a parent
// has to exist before its child.
TEST_F(MessageTree, AParentCycleFailsAsDamagedInsteadOfHanging) {
    insert("A", std::nullopt, 1);
    insert("B", "A", 2);
    m.store.write(
        [](Database &db) { db.execute("UPDATE message SET parentID = 'B' WHERE id = 'A'"); });
    leaf("B");
    // Every walk fails as damaged where it meets a message again, with a limit or without.
    const auto damaged = ZorvaStoreError::damagedDatabase("The message tree holds a cycle.");
    // From B the walk goes to A and then meets B again as its third step, so a limit of 3 already
    // fails. Limits of 10 and none must fail at the same point instead of going round.
    for (const std::optional<std::int64_t> limit :
         {std::optional<std::int64_t>(10), std::optional<std::int64_t>(3),
          std::optional<std::int64_t>()}) {
        try {
            (void)activePath(m.store, c, limit);
            ADD_FAILURE() << "no failure with limit " << limit.value_or(-1);
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error, damaged);
        }
    }
    // Two steps read B and A without a repeat, so the cycle goes unnoticed here.
    EXPECT_EQ(activePath(m.store, c, 2).size(), 2U) << "a limit short of the cycle reads it";
    EXPECT_THROW((void)activePromptPath(m.store, c), ZorvaStoreError);
    EXPECT_THROW((void)pathToMessage(m.store, "A"), ZorvaStoreError);
    m.store.read([](Database &db) { EXPECT_THROW((void)deepestLeaf(db, "A"), ZorvaStoreError); });
}

// The descent knows where it has been: in a three-message cycle it fails at the first message it
// meets again, a handful of lookups in, not after the depth bound's million.
TEST_F(MessageTree, TheDescentFailsAtTheFirstMessageItMeetsAgain) {
    insert("A", std::nullopt, 1);
    insert("B", "A", 2);
    insert("C", "B", 3);
    m.store.write(
        [](Database &db) { db.execute("UPDATE message SET parentID = 'C' WHERE id = 'A'"); });
    m.store.read([](Database &db) {
        // Counts the statements that start on this connection, which measures the work of the
        // descent without relying on time.
        int statements = 0;
        sqlite3_trace_v2(
            db.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *count, void *, void *) {
                // SQLite hands back the pointer given at registration, here the address of the
                // counter.
                ++*static_cast<int *>(count);
                return 0;
            },
            &statements);
        try {
            (void)deepestLeaf(db, "B");
            ADD_FAILURE() << "no failure";
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error, ZorvaStoreError::damagedDatabase("The message tree holds a cycle."));
        }
        // Switches tracing off before the counter goes out of scope, since the connection would
        // otherwise keep a pointer to it.
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
        // From B the descent reaches C, then A, then B again, which is three lookups; the bound
        // leaves room for one more statement.
        EXPECT_LE(statements, 4);
    });
}

// A large tree built at random, read back against the same tree walked in memory.
TEST_F(MessageTree, FiveThousandMessagesWithManyBranchesGiveTheModelsTree) {
    // The fixed seed gives the same tree on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Node {
        std::string id;
        std::optional<std::string> parent;
        double time;
    };
    std::vector<Node> nodes;
    std::map<std::optional<std::string>, std::vector<std::size_t>> childrenOf;
    m.store.write([&](Database &db) {
        for (int i = 0; i < 5000; ++i) {
            // The counter at the end makes the id unique, and the random part in front makes the
            // order of ids differ from the order of insertion, which puts the tie between equal
            // times to the test.
            Node node{fmt::format("{:08X}-{}", random(), i), std::nullopt,
                      double(i / 3)}; // equal times in threes
            // The first message has to be a root because there is nothing to attach it to; later
            // ones become roots about once in fifty.
            if (i > 0 && random() % 50 != 0) {
                // Mostly extends one of the last messages, sometimes branches far back.
                const std::size_t span = random() % 10 == 0 ? nodes.size() : 3;
                // Counts back from the newest message. With a span of 3 it picks one of the last
                // three, and about one time in ten the span covers all of them. The minimum keeps
                // the index in range while fewer than three exist.
                const std::size_t pick = nodes.size() - 1 - random() % std::min(span, nodes.size());
                node.parent = nodes[pick].id;
            }
            testing::insertMessage(db, c, node.id, node.parent, node.time);
            // The size before push_back is the index the new node is about to get, so this line
            // must come first.
            childrenOf[node.parent].push_back(nodes.size());
            nodes.push_back(node);
        }
    });
    const auto siblingOrder = [&](std::size_t a, std::size_t b) {
        return nodes[a].time != nodes[b].time ? nodes[a].time < nodes[b].time
                                              : nodes[a].id < nodes[b].id;
    };
    std::map<std::string, BranchPosition> expectedPositions;
    for (auto &[parent, group] : childrenOf) {
        // The groups stay sorted from here on, and leafFrom relies on it when it takes the last
        // entry as the newest child.
        std::sort(group.begin(), group.end(), siblingOrder);
        // A message without siblings has no position, which matches what branchPositions returns.
        if (group.size() < 2) {
            continue;
        }
        IDs groupIDs;
        for (const auto index : group) {
            groupIDs.push_back(nodes[index].id);
        }
        for (std::size_t j = 0; j < group.size(); ++j) {
            expectedPositions[groupIDs[j]] =
                BranchPosition{std::int64_t(j), std::int64_t(group.size()), groupIDs};
        }
    }
    std::map<std::string, std::size_t> indexOf;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        indexOf[nodes[i].id] = i;
    }
    // Follows the last child of each group until a message has none, as deepestLeaf is expected to
    // do.
    const auto leafFrom = [&](std::string id) {
        for (auto it = childrenOf.find(id); it != childrenOf.end(); it = childrenOf.find(id)) {
            id = nodes[it->second.back()].id;
        }
        return id;
    };
    // Climbs from the message to its root and puts each parent in front, so the list begins with
    // the root.
    const auto pathTo = [&](std::string id) {
        IDs path{id};
        for (auto parent = nodes[indexOf[id]].parent; parent;
             parent = nodes[indexOf[*parent]].parent) {
            path.insert(path.begin(), *parent);
        }
        return path;
    };

    // Guards the test itself: a tree with few branches would let the comparison below pass while
    // proving little.
    EXPECT_GT(expectedPositions.size(), 400U);
    EXPECT_EQ(branchPositions(m.store, c), expectedPositions);
    // Roots are filed under nullopt, so this starts at the newest root and goes down to its newest
    // leaf.
    const std::string newestLeaf = leafFrom(nodes[childrenOf[std::nullopt].back()].id);
    leaf(newestLeaf);
    const IDs expectedPath = pathTo(newestLeaf);
    EXPECT_EQ(ids(activePath(m.store, c, std::nullopt)), expectedPath);
    // The expected part is the last 50 ids, or the whole path if it is shorter, since the minimum
    // keeps the iterator from moving before the beginning.
    EXPECT_EQ(ids(activePath(m.store, c, 50)),
              IDs(expectedPath.end() - std::min<std::ptrdiff_t>(50, expectedPath.size()),
                  expectedPath.end()));
    m.store.read([&](Database &db) {
        // Samples 200 messages from the whole tree, so the descent is tried from inner messages
        // and leaves as well as from roots.
        for (int probe = 0; probe < 200; ++probe) {
            const Node &node = nodes[random() % nodes.size()];
            ASSERT_EQ(deepestLeaf(db, node.id), leafFrom(node.id)) << node.id;
        }
    });
    // Roots have no parent but count as siblings of one another, so asking for any of them gives
    // the whole group.
    for (const auto &root : childrenOf[std::nullopt]) {
        EXPECT_EQ(ids(siblings(m.store, nodes[root].id)).size(), childrenOf[std::nullopt].size());
    }
}

} // namespace messageTreeTests
} // namespace
} // namespace zorva::persistence
