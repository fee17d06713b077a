/*
 * Checks how message and attachment records travel between memory, SQLite rows and JSON. Small
 * builders return equal values for equal arguments, so a test can store one copy and compare what
 * it reads with a freshly built one. Rows refer to one another, which fixes the order of inserts:
 * the conversation C1, then the question M1, then its answer M2. Several tests damage a row with
 * plain SQL after a proper insert, to show which columns fall back to a default and which make the
 * read fail. The remaining tests cover how a finished generation becomes a completion and how
 * attachments are read and compared.
 */
#include "TemporaryStore.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/MessageCompletion.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zorva::persistence {
namespace {
namespace messageRecordTests {

using core::PromptMessage;
using testing::at;
using testing::TemporaryStore;

// The fraction .25 in decidedAt has an exact binary form, so the date can be compared for equality
// after a trip through JSON.
core::RouteRecord route() {
    return core::RouteRecord{
        .mode = core::RoutingMode::balanced,
        .task = core::TaskKind::coding,
        .selected = core::ModelRef(core::ProviderKind::custom, "llama", "E1"),
        .selectedName = "Llama",
        .location = core::ExecutionLocation::ownServer,
        .reasons = {"A code request goes to a capable model."},
        .estimatedCostUSD = 0.002,
        .fallbackHistory = {{"GPT-4o", "Rate limited"}},
        .decidedAt = at(730'000'000.25),
    };
}

// The input count is fixed at 40, while the two optional counts let a test leave out a number that
// was not reported.
core::TokenUsage usage(std::optional<std::int64_t> output, std::optional<std::int64_t> reasoning) {
    core::TokenUsage u;
    u.inputTokens = 40;
    u.outputTokens = output;
    u.reasoningTokens = reasoning;
    return u;
}

// Both dates are the same instant and nearly all other fields keep their defaults, which makes
// this the sparse counterpart of answer(). Without a parent the message is a root.
MessageRecord user(std::string id, std::optional<std::string> parent = std::nullopt) {
    return MessageRecord{
        .id = std::move(id),
        .conversationID = "C1",
        .parentID = std::move(parent),
        .role = PromptMessage::Role::user,
        .completion = {.text = "Hello there"},
        .createdAt = at(730'000'000),
        .updatedAt = at(730'000'000),
    };
}

// Fills nearly all optional fields so that a round trip which drops one shows up as an inequality;
// toolCallID and toolName stay unset. The parent is M1, so a message with that id has to be stored
// before this record can be inserted.
MessageRecord answer() {
    return MessageRecord{
        .id = "M2",
        .conversationID = "C1",
        .parentID = "M1",
        .role = PromptMessage::Role::assistant,
        .completion =
            {
                .text = "Let me check.",
                .reasoningSummary = "Thinking it over.",
                .toolCalls = {core::ToolCall{"call_1", "calculator",
                                             *core::JSONValue::parse(R"({"expression":"1+1"})"),
                                             std::nullopt}},
                .status = MessageStatus::failed,
                .error = core::ZorvaError::timeout(),
                .reportedModel = "llama-3.1-8b",
                .servedBy = "groq",
                .usage = usage(130, 30),
                .stopReason = core::StopReason::toolCalls,
                .cost = core::CostEstimate{0.0015, core::CostEstimate::Basis::estimatedFromUsage,
                                           "2025-01-01"},
                .timeToFirstToken = 0.5,
                .totalTime = 2.5,
                .route = route(),
            },
        .model = core::ModelRef(core::ProviderKind::custom, "llama", "E1"),
        .createdAt = at(730'000'001.5),
        .updatedAt = at(730'000'004.75),
        .bookmarked = true,
    };
}

// Messages built here name C1 as their conversation, and an insert fails when that row is absent,
// so this has to run before any of them is stored.
void insertConversation(Database &db) {
    db.execute("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
               " truncationStrategy) VALUES ('C1', '', 0, 0, '{}', '{}', 'dropOldest')");
}

// The conversation C1 with the messages M1 and M2 (its answer).
void insertQuestionAndAnswer(Database &db) {
    // The order matters: M1 refers to C1 and M2 refers to M1, and a reference to an absent row is
    // rejected.
    insertConversation(db);
    user("M1").insert(db);
    answer().insert(db);
}

// Opens its own read on the store, so it sees what earlier writes stored; an unknown id gives
// nullopt.
std::optional<MessageRecord> find(const ZorvaStore &store, const std::string &id) {
    return store.read([&](Database &db) { return MessageRecord::find(db, id); });
}

TEST(MessageRecord, ColumnsAndSelection) {
    EXPECT_EQ(MessageRecord::columns.size(), 24u);
    const auto &selection = MessageRecord::selection();
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix.
    EXPECT_EQ(selection.rfind("message.id, message.conversationID, message.parentID, ", 0), 0u);
    EXPECT_NE(selection.find("message.reasoning, message.toolCalls"), std::string::npos);
    EXPECT_NE(selection.find("message.ttft, message.totalTime"), std::string::npos);
    EXPECT_TRUE(selection.ends_with("message.bookmarked, message.route"));
    // Comparing addresses shows that repeated calls hand out one and the same string instead of
    // building a new one.
    EXPECT_EQ(&MessageRecord::selection(), &selection);
    EXPECT_EQ(user("M").updatedAt, user("M").createdAt);
    EXPECT_EQ(user("M").completion.route, std::nullopt);
}

// Checks the round trip through the record type first, then looks at the raw cells, because a
// write and a read that were wrong in the same way would still agree with each other.
TEST(MessageRecord, InsertThenFindGivesTheRecordBack) {
    TemporaryStore t;
    t.store.write(insertQuestionAndAnswer);
    EXPECT_EQ(find(t.store, "M1"), user("M1"));
    EXPECT_EQ(find(t.store, "M2"), answer());
    EXPECT_EQ(find(t.store, "M3"), std::nullopt);

    // The numbers passed to row.get are positions in this SELECT list, so a change to the list has
    // to be carried over to the checks below.
    t.store.read([](Database &db) {
        db.forEachRow("SELECT reasoning, ttft, model, toolCalls, role, status, stopReason,"
                      " error, route, bookmarked, createdAt FROM message WHERE id = 'M2'",
                      {}, [](const Row &row) {
                          EXPECT_EQ(row.get<std::string>(0), "Thinking it over.");
                          EXPECT_EQ(row.get<double>(1), 0.5);
                          // The stored form is provider, then E1, then llama, joined by bars,
                          // which swaps the last two constructor arguments of ModelRef.
                          EXPECT_EQ(row.get<std::string>(2), "custom|E1|llama");
                          // The keys are in alphabetical order, and the fourth member of the tool
                          // call, which is nullopt, leaves no key behind.
                          EXPECT_EQ(row.get<std::string>(3),
                                    R"([{"arguments":{"expression":"1+1"},"id":"call_1",)"
                                    R"("name":"calculator"}])");
                          EXPECT_EQ(row.get<std::string>(4), "assistant");
                          EXPECT_EQ(row.get<std::string>(5), "failed");
                          EXPECT_EQ(row.get<std::string>(6), "toolCalls");
                          // Both sides are compared as parsed values, so the order of keys and the
                          // spacing in the stored text do not matter here.
                          EXPECT_EQ(core::JSONValue::parse(row.get<std::string>(7)),
                                    core::encode(core::ZorvaError::timeout()));
                          // DBJSON dates: seconds since 2001.
                          const auto stored = core::JSONValue::parse(row.get<std::string>(8));
                          // A failed ASSERT returns from this lambda, which keeps the next line
                          // from dereferencing an empty result.
                          ASSERT_TRUE(stored);
                          EXPECT_EQ(stored->objectValue()->at("decidedAt").doubleValue(),
                                    730'000'000.25);
                          EXPECT_EQ(row.get<std::int64_t>(9), 1);
                          EXPECT_DOUBLE_EQ(row.get<double>(10), 730'000'001.5);
                      });
        // IS NULL gives 1 for a missing value, so the loop can expect the same number from the
        // first five columns.
        db.forEachRow("SELECT toolCalls IS NULL, parentID IS NULL, model IS NULL, usage IS NULL,"
                      " route IS NULL, reasoning FROM message WHERE id = 'M1'",
                      {}, [](const Row &row) {
                          for (int i = 0; i < 5; ++i) {
                              EXPECT_EQ(row.get<std::int64_t>(i), 1) << row.columnName(i);
                          }
                          // An empty reasoning summary is stored as an empty string rather than
                          // NULL, so it is checked apart from the five columns above.
                          EXPECT_EQ(row.get<std::string>(5), "");
                      });
    });
}

// Reading must not depend on the position of a column, so the query turns the usual order around
// and adds two columns whose names, id and createdAt, also occur in the message.
TEST(MessageRecord, RowsAreReadByColumnName) {
    TemporaryStore t;
    t.store.write(insertQuestionAndAnswer);
    // The columns in reverse order, then columns of the conversation that share their names:
    // the first column of each name is the message's.
    std::string columns;
    // Each name gets a trailing comma and space, which is why the SQL below can go straight on
    // with conversation.id.
    for (auto it = MessageRecord::columns.rbegin(); it != MessageRecord::columns.rend(); ++it) {
        columns += "message." + std::string(*it) + ", ";
    }
    const std::string sql = "SELECT " + columns +
                            "conversation.id, conversation.createdAt FROM message JOIN"
                            " conversation ON conversation.id = message.conversationID"
                            " WHERE message.id = 'M2'";
    EXPECT_EQ(t.store.read([&](Database &db) {
        return db.fetchOne(sql, {}, [](const Row &row) { return MessageRecord::fromRow(row); });
    }),
              answer());

    // Five columns are not enough for a record: fromRow reports a column absent from the result as
    // keyNotFound, which differs from a column that is there but holds NULL.
    try {
        t.store.read([](Database &db) {
            return db.fetchOne("SELECT id, conversationID, parentID, role, text FROM message", {},
                               [](const Row &row) { return MessageRecord::fromRow(row); });
        });
        // Reached when nothing was thrown; without it a read that wrongly succeeded would pass
        // unnoticed.
        FAIL() << "read a message without its columns";
    } catch (const core::DecodingError &error) {
        EXPECT_EQ(error.kind(), core::DecodingError::Kind::keyNotFound);
    }
}

// For these columns an unreadable value costs that one field and leaves the rest of the message
// readable. Each case damages a single column and names the value the reader falls back to.
TEST(MessageRecord, DamagedOptionalColumnsReadLeniently) {
    struct Case {
        // A fragment of SQL that is placed after SET, so it holds both the column and its damaged
        // value.
        const char *assignment;
        // Makes the same change to the expected record that the lenient reader is supposed to
        // make.
        std::function<void(MessageRecord &)> expect;
    };
    // The cases mix text that is not JSON, valid JSON of the wrong shape, and unknown names.
    // Status names are case sensitive, so 'Failed' reads as complete just as 'paused' does. A
    // model needs three parts and a last part that is not empty, while an empty middle part is
    // fine: 'openAI||gpt-4o' gives a reference built without a third argument.
    const Case cases[] = {
        {"toolCalls = 'not json'", [](MessageRecord &r) { r.completion.toolCalls.clear(); }},
        {"toolCalls = '{\"id\":1}'", [](MessageRecord &r) { r.completion.toolCalls.clear(); }},
        {"toolCalls = NULL", [](MessageRecord &r) { r.completion.toolCalls.clear(); }},
        {"status = 'paused'",
         [](MessageRecord &r) { r.completion.status = MessageStatus::complete; }},
        {"status = 'Failed'",
         [](MessageRecord &r) { r.completion.status = MessageStatus::complete; }},
        {"stopReason = 'halted'", [](MessageRecord &r) { r.completion.stopReason.reset(); }},
        {"model = 'acme|E1|llama'", [](MessageRecord &r) { r.model.reset(); }},
        {"model = 'custom|llama'", [](MessageRecord &r) { r.model.reset(); }},
        {"model = 'custom|E1|'", [](MessageRecord &r) { r.model.reset(); }},
        {"model = 'openAI||gpt-4o'",
         [](MessageRecord &r) { r.model = core::ModelRef(core::ProviderKind::openAI, "gpt-4o"); }},
        {"error = '{}'", [](MessageRecord &r) { r.completion.error.reset(); }},
        {"usage = 'x'", [](MessageRecord &r) { r.completion.usage.reset(); }},
        {"usage = 5", [](MessageRecord &r) { r.completion.usage.reset(); }},
        {"cost = '{\"amountUSD\":1}'", [](MessageRecord &r) { r.completion.cost.reset(); }},
        {"route = '[]'", [](MessageRecord &r) { r.completion.route.reset(); }},
    };
    TemporaryStore t;
    t.store.write([](Database &db) {
        insertConversation(db);
        // One question serves as the parent of all the answers below, which keep parentID M1.
        user("M1").insert(db);
    });
    int n = 0;
    for (const auto &c : cases) {
        auto expected = answer();
        // Gives the answers the ids A1, A2 and so on, because they share one table and a repeated
        // id would be rejected.
        expected.id = "A" + std::to_string(++n);
        t.store.write([&](Database &db) {
            expected.insert(db);
            db.execute(std::string("UPDATE message SET ") + c.assignment + " WHERE id = ?",
                       {expected.id});
        });
        // Runs after the insert, so the row was written from the undamaged record and the
        // difference comes from the UPDATE alone.
        c.expect(expected);
        EXPECT_EQ(find(t.store, expected.id), expected) << c.assignment;
    }
}

// A role has no fallback, unlike the status. M1 is still readable, yet fetchAll returns nothing of
// it, because the error from M2 ends the whole query.
TEST(MessageRecord, AnUnknownRoleFailsTheWholeQuery) {
    TemporaryStore t;
    t.store.write([](Database &db) {
        insertConversation(db);
        user("M1").insert(db);
        user("M2", "M1").insert(db);
        // The database accepts this text, so the refusal comes from reading the row and not from a
        // constraint.
        db.execute("UPDATE message SET role = 'system' WHERE id = 'M2'");
    });
    try {
        t.store.read([](Database &db) {
            return db.fetchAll("SELECT " + MessageRecord::selection() +
                                   " FROM message ORDER BY seq",
                               {}, [](const Row &row) { return MessageRecord::fromRow(row); });
        });
        FAIL() << "read a message with an unknown role";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::invalidOperation("Unknown message role."));
        EXPECT_EQ(error.errorDescription(), "Unknown message role.");
    }
}

// The counterpart of the lenient cases: a missing or mistyped value in one of these columns makes
// the read throw.
TEST(MessageRecord, RequiredColumnsMustHoldTheirValues) {
    for (const char *assignment : {"text = NULL", "createdAt = NULL", "createdAt = 'soon'",
                                   "bookmarked = 'yes'", "conversationID = NULL"}) {
        // A new store for each assignment lets the table loose be created again under the same
        // name.
        TemporaryStore t;
        t.store.write([&](Database &db) {
            insertQuestionAndAnswer(db);
            // In SQLite a table made with CREATE TABLE AS takes over the columns and rows but not
            // the constraints, so the UPDATE can put NULL where the real table might refuse it.
            db.execute("CREATE TABLE loose AS SELECT * FROM message WHERE id = 'M2'");
            db.execute(std::string("UPDATE loose SET ") + assignment);
        });
        t.store.read([&](Database &db) {
            // The alias message is needed because the selection writes each column as
            // message.something, and the rows here come from loose.
            const std::string sql = "SELECT " + MessageRecord::selection() + " FROM loose message";
            EXPECT_THROW((void)db.fetchOne(
                             sql, {}, [](const Row &row) { return MessageRecord::fromRow(row); }),
                         core::DecodingError)
                << assignment;
        });
    }
}

// An update has to write the cleared fields too. If it skipped empty values, the old error, route,
// tool calls and parent would remain in the row.
TEST(MessageRecord, UpdateMakesTheRowExactlyTheRecord) {
    TemporaryStore t;
    t.store.write(insertQuestionAndAnswer);
    auto changed = answer();
    changed.completion.text = "The answer is 2.";
    changed.completion.error.reset();
    changed.completion.route.reset();
    changed.completion.toolCalls.clear();
    changed.completion.status = MessageStatus::complete;
    changed.parentID.reset();
    // Even the creation date is taken from the record, so an update can move a message in time.
    changed.createdAt = at(1);
    t.store.write([&](Database &db) { changed.update(db); });
    EXPECT_EQ(find(t.store, "M2"), changed);
    // Looks at the cells themselves, since a lenient read would also turn damaged text in error,
    // route or toolCalls into an empty field.
    t.store.read([](Database &db) {
        EXPECT_EQ(db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM message WHERE id = 'M2' AND"
                                              " error IS NULL AND route IS NULL AND toolCalls IS"
                                              " NULL AND parentID IS NULL"),
                  1);
    });

    // Updating a message that is not stored changes no row, throws nothing and does not insert it.
    auto stray = user("M9");
    EXPECT_NO_THROW(t.store.write([&](Database &db) { stray.update(db); }));
    EXPECT_EQ(find(t.store, "M9"), std::nullopt);
}

TEST(MessageRecord, WritesThatCannotBeEncodedOrViolateConstraintsStoreNothing) {
    TemporaryStore t;
    t.store.write([](Database &db) { insertConversation(db); });
    auto unencodable = answer();
    // M1 is not stored yet, so without this line the insert could also fail on its parent; now the
    // cost is what stands in the way.
    unencodable.parentID.reset();
    // JSON has no way to write infinity, so encoding the cost throws before a row is stored.
    unencodable.completion.cost->amountUSD = std::numeric_limits<double>::infinity();
    EXPECT_THROW(t.store.write([&](Database &db) { unencodable.insert(db); }), JSONEncodingError);

    // Two broken references follow, first to a conversation and then to a parent message that do
    // not exist.
    auto orphan = user("M1");
    orphan.conversationID = "C404";
    EXPECT_THROW(t.store.write([&](Database &db) { orphan.insert(db); }), SQLiteError);
    EXPECT_THROW(t.store.write([&](Database &db) { user("M1", "M404").insert(db); }), SQLiteError);
    // The same record goes in once its references are right, which shows that the failures above
    // came from the references. A second insert then fails on the repeated id.
    t.store.write([](Database &db) { user("M1").insert(db); });
    EXPECT_THROW(t.store.write([&](Database &db) { user("M1").insert(db); }), SQLiteError);
    // Of the five attempts one succeeded, so a count of 1 shows that the failed ones left nothing
    // behind.
    EXPECT_EQ(t.store.read([](Database &db) {
        return db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM message");
    }),
              1);
}

// The prompt takes the role, text and tool calls from the record; for a tool result it also takes
// the call's id, the tool's name and whether the call failed.
TEST(MessageRecord, PromptMessageKeepsOnlyWhatARequestCarries) {
    const auto prompt = answer().promptMessage();
    EXPECT_EQ(prompt.role, PromptMessage::Role::assistant);
    EXPECT_EQ(prompt.text, "Let me check.");
    EXPECT_EQ(prompt.toolCalls, answer().completion.toolCalls);
    EXPECT_TRUE(prompt.images.empty());

    // Turns the user message into a failed tool result, so toolIsError has to come out as the
    // outcome error.
    auto result = user("M3");
    result.role = PromptMessage::Role::tool;
    result.completion.text = "2";
    result.toolCallID = "call_1";
    result.toolName = "calculator";
    result.toolIsError = true;
    EXPECT_EQ(result.promptMessage(),
              PromptMessage::tool("2", "call_1", "calculator", PromptMessage::ToolOutcome::error));
}

// The speed is output tokens less reasoning tokens, divided by total time less time to first
// token. For the first case that is (130 - 30) / (2.5 - 0.5) = 50. The first visible token is
// still counted; what is left out is the time spent waiting for it.
TEST(MessageRecord, TokensPerSecondCountsVisibleTokensAfterTheFirst) {
    struct Case {
        const char *name;
        // The three inputs are optional on their own, so a case can take away one of them and keep
        // the others.
        std::optional<core::TokenUsage> usage;
        std::optional<double> ttft;
        std::optional<double> total;
        std::optional<double> speed;
    };
    // The subtraction carries NaN into the time span, and the expected result is no speed rather
    // than NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two limits are pinned down from both sides. One visible token (31 - 30) gives no speed,
    // while two over one second give 2. A span of 0.4 seconds is too short, while exactly 0.5
    // counts and gives 100 / 0.5 = 200. A missing reasoning count is taken as zero, so 130 / 2 =
    // 65.
    const Case cases[] = {
        {"reasoning left out", usage(130, 30), 0.5, 2.5, 50.0},
        {"no reasoning count", usage(130, std::nullopt), 0.5, 2.5, 65.0},
        {"one visible token", usage(31, 30), 0.5, 2.5, std::nullopt},
        {"two visible tokens", usage(32, 30), 0.5, 1.5, 2.0},
        {"span too short", usage(130, 30), 0.5, 0.9, std::nullopt},
        {"span of half a second", usage(130, 30), 0.5, 1.0, 200.0},
        {"no output count", usage(std::nullopt, 30), 0.5, 2.5, std::nullopt},
        {"no usage", std::nullopt, 0.5, 2.5, std::nullopt},
        {"no first token", usage(130, 30), std::nullopt, 2.5, std::nullopt},
        {"no total", usage(130, 30), 0.5, std::nullopt, std::nullopt},
        {"not a number", usage(130, 30), nan, 2.5, std::nullopt},
    };
    for (const auto &c : cases) {
        auto record = answer();
        record.completion.usage = c.usage;
        record.completion.timeToFirstToken = c.ttft;
        record.completion.totalTime = c.total;
        // The doubles are compared exactly, which works because the cases that expect a speed use
        // numbers with an exact binary form.
        EXPECT_EQ(record.tokensPerSecond(), c.speed) << c.name;
    }
}

// The JSON form and the table differ in two names: the columns reasoning and ttft appear here as
// reasoningSummary and timeToFirstToken. The fields of the completion sit beside those of the
// message instead of in an object of their own.
TEST(MessageRecord, CodedFormUsesFieldNames) {
    const auto json = core::encode(answer());
    const auto &object = *json.objectValue();
    EXPECT_TRUE(object.contains("reasoningSummary"));
    EXPECT_TRUE(object.contains("timeToFirstToken"));
    EXPECT_FALSE(object.contains("reasoning"));
    EXPECT_FALSE(object.contains("ttft"));
    EXPECT_FALSE(object.contains("toolCallID"));
    // The 24 columns less toolCallID and toolName, which answer() leaves unset.
    EXPECT_EQ(object.size(), 22u);
    EXPECT_EQ(core::decode<MessageRecord>(json), answer());

    const auto sparse = core::encode(user("M1"));
    EXPECT_FALSE(sparse.objectValue()->contains("parentID"));
    // An empty list is still written, whereas an optional field without a value leaves no key at
    // all.
    EXPECT_TRUE(sparse.objectValue()->contains("toolCalls"));
    EXPECT_EQ(sparse.objectValue()->size(), 11u);
    EXPECT_EQ(core::decode<MessageRecord>(sparse), user("M1"));
}

// Changes a value nested inside the route and then one of the record's own, since a comparison
// that stopped at the top level would miss the first.
TEST(MessageRecord, EqualityAndHashCoverEveryField) {
    auto other = answer();
    other.completion.route->selectedName = "Other";
    EXPECT_NE(other, answer());
    // Starts again from a fresh answer, so the flag is the sole difference when the hashes are
    // compared.
    other = answer();
    other.bookmarked = false;
    EXPECT_NE(other, answer());
    const std::hash<MessageRecord> hash;
    EXPECT_NE(hash(other), hash(answer()));
    EXPECT_EQ(hash(answer()), hash(answer()));
}

// The error and the stop reason are set independently, which lets a test combine values that
// contradict each other.
core::GenerationOutcome outcome(std::optional<core::ZorvaError> error, core::StopReason stop) {
    core::GenerationOutcome out;
    out.start.reportedModel = "gpt-4o-2024";
    out.start.servedBy = "azure";
    out.text = "Done.";
    out.reasoningSummary = "Short.";
    out.toolCalls = {core::ToolCall{"c", "clock", core::JSONValue::Object{}, std::nullopt}};
    out.usage = usage(10, 2);
    out.stopReason = stop;
    out.error = std::move(error);
    out.timing.timeToFirstToken = 0.25;
    out.timing.totalTime = 1.75;
    return out;
}

// The status comes from the error: none gives complete, a cancellation gives stopped, and the
// other errors tried here give failed. The stop reason is copied but has no say in it.
TEST(MessageCompletion, StatusFollowsTheErrorAlone) {
    struct Case {
        const char *name;
        std::optional<core::ZorvaError> error;
        core::StopReason stop;
        MessageStatus status;
    };
    // The second case is the telling one: the stop reason says cancelled, yet without an error the
    // message counts as complete.
    const Case cases[] = {
        {"no error", std::nullopt, core::StopReason::endOfTurn, MessageStatus::complete},
        {"cancelled stop without error", std::nullopt, core::StopReason::cancelled,
         MessageStatus::complete},
        {"cancelled", core::ZorvaError::cancelled(), core::StopReason::cancelled,
         MessageStatus::stopped},
        {"timeout", core::ZorvaError::timeout(), core::StopReason::error, MessageStatus::failed},
        {"server", core::ZorvaError::server(503), core::StopReason::error, MessageStatus::failed},
    };
    const core::CostEstimate cost{0.01, core::CostEstimate::Basis::reportedByProvider,
                                  std::nullopt};
    for (const auto &c : cases) {
        const auto completion = MessageCompletion::fromOutcome(outcome(c.error, c.stop), cost);
        EXPECT_EQ(completion.status, c.status) << c.name;
        EXPECT_EQ(completion.error, c.error) << c.name;
        EXPECT_EQ(completion.stopReason, c.stop) << c.name;
        // An outcome carries no route, so the field stays empty until someone sets it on the
        // completion.
        EXPECT_EQ(completion.route, std::nullopt) << c.name;
    }
    const auto completion =
        MessageCompletion::fromOutcome(outcome(std::nullopt, core::StopReason::endOfTurn), cost);
    // Spelled out in full so that a field lost on the way from the outcome, its start or its
    // timing makes the comparison fail.
    const MessageCompletion expected{
        .text = "Done.",
        .reasoningSummary = "Short.",
        .toolCalls = outcome(std::nullopt, {}).toolCalls,
        .status = MessageStatus::complete,
        .reportedModel = "gpt-4o-2024",
        .servedBy = "azure",
        .usage = usage(10, 2),
        .stopReason = core::StopReason::endOfTurn,
        .cost = cost,
        .timeToFirstToken = 0.25,
        .totalTime = 1.75,
    };
    EXPECT_EQ(completion, expected);
    EXPECT_EQ(std::hash<MessageCompletion>{}(completion), std::hash<MessageCompletion>{}(expected));
    // A missing cost stays missing; it is not replaced by zero.
    EXPECT_EQ(MessageCompletion::fromOutcome(outcome(std::nullopt, {}), std::nullopt).cost,
              std::nullopt);
    // Shows that the route takes part in equality, so the match above also proves that it was
    // empty.
    auto routed = expected;
    routed.route = route();
    EXPECT_NE(routed, expected);
}

// These names are what rows contain, so renaming one affects stored data: an unknown status would
// read as complete, and an unknown attachment kind would make the read throw.
TEST(MessageRecord, StoredNamesOfStatusesAndKinds) {
    std::vector<std::string_view> statuses;
    for (const auto status : core::allCases<MessageStatus>()) {
        statuses.push_back(core::rawValue(status));
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string_view>{"streaming", "complete", "stopped", "failed"}));
    std::vector<std::string_view> kinds;
    for (const auto kind : core::allCases<AttachmentKind>()) {
        kinds.push_back(core::rawValue(kind));
    }
    EXPECT_EQ(kinds, (std::vector<std::string_view>{"image", "pdf", "text", "file"}));
}

// An attachment is read without the fallbacks a message has, so an unknown kind throws instead of
// giving a default.
TEST(AttachmentRecord, RowsReadStrictly) {
    TemporaryStore t;
    AttachmentRecord record;
    record.id = "A1";
    record.messageID = "M1";
    record.kind = AttachmentKind::image;
    record.filename = "photo.jpg";
    record.mimeType = "image/jpeg";
    record.byteSize = 3;
    // Has the length of a SHA-256 digest in hexadecimal, 64 characters, without being the digest
    // of real bytes.
    record.sha256 = std::string(64, 'a');
    record.createdAt = at(5);
    t.store.write([&](Database &db) {
        insertConversation(db);
        user("M1").insert(db);
        records::insert(db, record);
    });
    EXPECT_EQ(t.store.read([](Database &db) { return records::find<AttachmentRecord>(db, "A1"); }),
              record);
    // No extracted text is stored as NULL, not as an empty string. The query needs no condition
    // because the table holds one row.
    EXPECT_EQ(t.store.read([](Database &db) {
        return db.fetchValue<std::int64_t>("SELECT extractedText IS NULL FROM attachment");
    }),
              1);
    t.store.write([](Database &db) { db.execute("UPDATE attachment SET kind = 'video'"); });
    EXPECT_THROW(
        t.store.read([](Database &db) { return records::find<AttachmentRecord>(db, "A1"); }),
        core::DecodingError);
    EXPECT_EQ(AttachmentRecord::databaseTableName, "attachment");
}

// Two drafts that agree in kind, name, type and length still differ when one byte does, here 3
// against 4. Equal drafts must have equal hashes; the unequal hashes hold for these values but are
// not something a hash can promise in general.
TEST(AttachmentDraft, BytesCountForEquality) {
    const AttachmentDraft a(AttachmentKind::image, "a.png", "image/png", {1, 2, 3}, std::nullopt);
    const AttachmentDraft same(AttachmentKind::image, "a.png", "image/png", {1, 2, 3},
                               std::nullopt);
    const AttachmentDraft other(AttachmentKind::image, "a.png", "image/png", {1, 2, 4},
                                std::nullopt);
    EXPECT_EQ(a, same);
    const std::hash<AttachmentDraft> hash;
    EXPECT_EQ(hash(a), hash(same));
    EXPECT_NE(a, other);
    EXPECT_NE(hash(a), hash(other));
    EXPECT_NE(a, AttachmentDraft(AttachmentKind::image, "a.png", "image/png", {1, 2, 3}, "text"));
}

} // namespace messageRecordTests
} // namespace
} // namespace zorva::persistence
