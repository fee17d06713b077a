// The record decoders over rows the program did not write: a damaged or hand-edited file. The
// input writes rows into the store's own tables, each column a NULL, an integer, a real (NaN and
// the infinities among them), a text (often one of a few ids, so that parents, leaves and
// references meet, loop and dangle) or a blob; then every reader of the store runs over them.
// Each reads its rows or fails with an exception, and ends: no walk of a looping tree spins.
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Export/ConversationExport.hpp"
#include "ZorvaPersistence/Export/FullExport.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace zorva;
using namespace zorva::persistence;

namespace {

// Both the written rows and the lookups at the end draw on these, so a reader asked for "A" often
// finds rows that carry it as their key or as a reference.
constexpr std::array<const char *, 5> ids{"A", "B", "C", "D", ""};

// Names come from the live schema and are put into the SQL in double quotes, since an identifier
// cannot be a bound parameter.
struct Table {
    std::string name;
    std::vector<std::string> columns;
};

// One store serves the whole process, so its schema is built once. Rows outlive a run for that
// reason, and writeRows has to clear them before it adds its own.
ZorvaStore &store() {
    static const auto made =
        std::make_unique<ZorvaStore>(ZorvaStore::inMemory, ZorvaStore::Options(1 << 20, 50));
    return *made;
}

// The store's tables and their columns, the full-text index's own tables left out.
const std::vector<Table> &tables() {
    // Read once and kept, which holds as long as no run changes the schema. A table added to the
    // store is covered without an edit here.
    static const std::vector<Table> found = [] {
        std::vector<Table> out;
        store().read([&](Database &db) {
            // The order matters: a row picks its table by index, so a fixed order lets a saved
            // input write to the same tables when it is replayed.
            db.forEachRow("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                          "'sqlite_%' AND name NOT LIKE '%fts%' ORDER BY name",
                          {}, [&](const Row &row) {
                              out.push_back({row.get<std::string>(0), {}});
                          });
            for (auto &table : out) {
                db.forEachRow(
                    "SELECT name FROM pragma_table_info(?) ORDER BY cid", {table.name},
                    [&](const Row &row) { table.columns.push_back(row.get<std::string>(0)); });
            }
        });
        return out;
    }();
    return found;
}

// Draws one column value without regard to the column's declared type. The first number picks the
// kind; an exhausted input yields 0 there, and so NULL.
DatabaseValue value(FuzzedDataProvider &input) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return DatabaseValue(nullptr);
    case 1:
        return DatabaseValue(input.ConsumeIntegral<std::int64_t>());
    case 2:
        return DatabaseValue(input.ConsumeIntegralInRange<std::int64_t>(-2, 3));
    case 3: {
        // ConsumeFloatingPoint stays between the lowest and the largest finite double, so NaN and
        // the infinities have to be listed to occur at all.
        constexpr std::array<double, 5> odd{std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(), 1e300, -0.0};
        return input.ConsumeBool() ? DatabaseValue(input.PickValueInArray(odd))
                                   : DatabaseValue(input.ConsumeFloatingPoint<double>());
    }
    // Two of the eight cases give an id, so that references between rows meet more often than
    // random text would allow.
    case 4:
    case 5:
        return DatabaseValue(std::string(input.PickValueInArray(ids)));
    case 6:
        return DatabaseValue(input.ConsumeRandomLengthString(64));
    default: {
        // At most 32 bytes, and fewer when the input ends first; a length of 0 gives an empty
        // blob, which is a different value from NULL.
        const auto bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 32));
        return DatabaseValue(Blob(bytes.begin(), bytes.end()));
    }
    }
}

// Replaces the store's content with rows drawn from the input. Clearing comes first because the
// store is shared between runs: without it a result would depend on earlier inputs and a finding
// could not be replayed alone.
void writeRows(FuzzedDataProvider &input) {
    const auto &known = tables();
    store().write([&](Database &db) {
        for (const auto &table : known) {
            db.execute("DELETE FROM \"" + table.name + "\"");
        }
    });
    // At most 24 rows, and none is begun once the input is used up. A row begun on the last bytes
    // is still completed, its remaining columns becoming NULL.
    for (int row = 0; row < 24 && input.remaining_bytes() > 0; ++row) {
        // The upper bound needs at least one table, since size() - 1 would wrap around on an empty
        // list.
        const auto &table = known[input.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
        std::string names;
        std::string marks;
        std::vector<DatabaseValue> values;
        // The three lists grow together, so each mark lines up with its column: columns id and
        // title give "id", "title" and ?, ? with two values.
        for (const auto &column : table.columns) {
            names += (names.empty() ? "\"" : ", \"") + column + "\"";
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(value(input));
        }
        try {
            // Each row gets a write of its own, so a refused row does not take the accepted ones
            // with it. The values can be moved out because the next row builds a new vector.
            store().write([&](Database &db) {
                db.execute("INSERT INTO \"" + table.name + "\" (" + names + ") VALUES (" + marks +
                               ")",
                           StatementArguments(std::move(values)));
            });
        } catch (const std::exception &) {
            // A constraint refused the row.
        }
    }
}

// Gives each reader its own try block, so one that fails does not keep the later ones from
// running. Only standard exceptions are absorbed: a crash, a sanitizer report, a hang or any other
// thrown type still ends the run as a finding.
void attempt(const std::function<void()> &read) {
    try {
        read();
    } catch (const std::exception &) {
        // A row that does not decode fails its reader: that is all a reader owes.
    }
}

} // namespace

// The rows are written once and then only read. Results are discarded, because the check is that
// every call returns or throws.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    writeRows(input);
    const ZorvaStore &s = store();
    // A fixed instant instead of the clock, so that a replayed input takes the same path.
    const auto at = core::dates::fromSecondsSinceReferenceDate(800'000'000);
    attempt([&] { (void)fullExport(s, at); });
    attempt([&] { (void)conversations(s, ConversationFilter::all, std::nullopt); });
    attempt([&] { (void)projects(s, ProjectFilter::active); });
    attempt([&] { (void)usageRecords(s, std::nullopt, std::nullopt, std::nullopt); });
    attempt([&] {
        (void)usageAggregates(s, UsageGrouping::day, std::nullopt, std::nullopt,
                              core::TimeZone::utc());
    });
    attempt([&] {
        (void)usageAggregates(s, UsageGrouping::model, at, std::nullopt, core::TimeZone::utc());
    });
    attempt([&] { (void)usageTotal(s, std::nullopt, std::nullopt); });
    attempt([&] { (void)exportUsage(s, ExportFormat::csv, std::nullopt, std::nullopt); });
    attempt([&] { (void)memories(s, EnabledOnly::no); });
    // The search word is also one of the ids, so text columns filled from that list can match it.
    attempt([&] { (void)searchMemories(s, "A", std::nullopt, 5); });
    attempt([&] { (void)documents(s); });
    attempt([&] { (void)arenaSessions(s, std::nullopt); });
    attempt([&] { (void)agentProfiles(s); });
    attempt([&] { (void)agentRuns(s, std::nullopt, std::nullopt); });
    attempt([&] { (void)benchmarks(s, std::nullopt); });
    attempt([&] { (void)exportBenchmarks(s, ExportFormat::markdown); });
    attempt([&] { (void)templates(s); });
    attempt([&] { (void)presets(s); });
    attempt([&] { (void)endpoints(s); });
    attempt([&] { (void)diagnostics(s, 50); });
    attempt([&] { (void)storageUsage(s); });
    // The same ids go to every reader, whatever kind of record it expects. A lookup may therefore
    // find its row, find only rows that refer to it, or find nothing.
    for (const char *id : ids) {
        attempt([&] { (void)conversation(s, id); });
        attempt([&] { (void)activePath(s, id, std::nullopt); });
        attempt([&] { (void)activePath(s, id, 3); });
        attempt([&] { (void)activePromptPath(s, id); });
        attempt([&] { (void)allMessages(s, id); });
        attempt([&] { (void)branchPositions(s, id); });
        attempt([&] { (void)pathToMessage(s, id); });
        attempt([&] { (void)siblings(s, id); });
        attempt([&] { (void)children(s, id); });
        attempt([&] { (void)attachmentsOfMessage(s, id); });
        // This one takes an open database instead of the store, so it is wrapped in a read.
        attempt([&] { s.read([&](Database &db) { (void)deepestLeaf(db, id); }); });
        attempt([&] { (void)exportConversationJSON(s, id, ActivePathOnly::no); });
        attempt([&] { (void)exportConversationMarkdown(s, id); });
        attempt([&] { (void)conversationsInProject(s, id); });
        attempt([&] { (void)chunks(s, id, WithEmbedding::yes); });
        attempt([&] { (void)arenaEntries(s, id); });
        attempt([&] { (void)exportArenaSession(s, id, ExportFormat::json, Anonymized::yes); });
        attempt([&] { (void)agentSteps(s, id); });
        attempt([&] { (void)agentRun(s, id); });
        attempt([&] { (void)promptTemplate(s, id); });
    }
    return 0;
}
