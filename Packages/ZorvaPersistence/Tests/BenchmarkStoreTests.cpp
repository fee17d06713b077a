/*
 * Saves, lists, deletes and exports benchmark records, checking the exact text of each export
 * format. Records reach the database through saveBenchmark, and exportBenchmarks reads them back
 * from the store before writing them out. render takes a list of records directly, so the tests
 * for number and JSON forms use it without saving anything. The expected order throughout is
 * newest first, with the identifier deciding between equal times.
 */
#include "FileStore.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Records/BenchmarkExport.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::persistence {
namespace {
namespace benchmarkStoreTests {

using testing::at;
using testing::FileStore;

// The first two models share the identifier "gpt-4o" and differ in provider and endpoint, so a
// filter on the identifier alone would mix their rows.
const core::ModelRef cloudModel(core::ProviderKind::openAI, "gpt-4o");
const core::ModelRef customModel(core::ProviderKind::custom, "gpt-4o", "E1");
const core::ModelRef onDeviceModel(core::ProviderKind::mlx, "qwen");

// 2001-01-01T00:00:00Z plus the given seconds.
BenchmarkRecord benchmark(std::string id, const core::ModelRef &model, double createdAt) {
    // All optional values are absent and the start is warm, so a test sets only the fields it is
    // about and the rest export as empty cells.
    return BenchmarkRecord(std::move(id), model, "PC", "Linux 6.1", std::nullopt, false,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           "nominal", at(createdAt), "");
}

// GoogleTest builds a new fixture object for each test, so each one has its own store; the export
// test relies on finding it empty.
class Benchmarks : public ::testing::Test {
protected:
    // Keeps the order of the list, so one comparison checks both which rows came back and how they
    // were sorted.
    static std::vector<std::string> ids(const std::vector<BenchmarkRecord> &list) {
        std::vector<std::string> out;
        for (const auto &b : list) {
            out.push_back(b.id);
        }
        return out;
    }
    using Ids = std::vector<std::string>;

    FileStore m;
};

TEST_F(Benchmarks, SaveInsertsOrReplacesAndListsFilterByTheWholeModel) {
    BenchmarkRecord first = benchmark("B1", cloudModel, 10);
    saveBenchmark(m.store, first);
    first.notes = "second values";
    first.tokensPerSecond = 42;
    // The identifier is already stored, so this replaces the row: the count stays 1 and the list
    // returns the new note and speed.
    saveBenchmark(m.store, first);
    EXPECT_EQ(m.count("benchmark"), 1);
    EXPECT_EQ(benchmarks(m.store, std::nullopt), std::vector{first});

    saveBenchmark(m.store, benchmark("B2", customModel, 30));
    saveBenchmark(m.store, benchmark("B3", cloudModel, 20));
    saveBenchmark(m.store, benchmark("B0", onDeviceModel, 20)); // same time as B3: id decides
    // Times 30, 20, 20, 10 give B2 first and B1 last. B0 comes before B3 although it was saved
    // later, because equal times sort by ascending identifier.
    EXPECT_EQ(ids(benchmarks(m.store, std::nullopt)), (Ids{"B2", "B0", "B3", "B1"}));
    EXPECT_EQ(ids(benchmarks(m.store, cloudModel)), (Ids{"B3", "B1"}));
    EXPECT_EQ(ids(benchmarks(m.store, customModel)), (Ids{"B2"}));
    // Only the endpoint differs from customModel, and that is enough for no match.
    EXPECT_EQ(ids(benchmarks(m.store, core::ModelRef(core::ProviderKind::custom, "gpt-4o", "E2"))),
              Ids{});

    // Deleting an unknown identifier is not an error. Of the four rows only B1 goes, which leaves
    // 3.
    deleteBenchmark(m.store, "missing");
    deleteBenchmark(m.store, "B1");
    EXPECT_EQ(m.count("benchmark"), 3);
    EXPECT_EQ(deleteAllBenchmarks(m.store), 3);
    EXPECT_EQ(deleteAllBenchmarks(m.store), 0);
}

TEST_F(Benchmarks, CSVAndMarkdownListNewestFirstWithEmptyCellsForAbsentValues) {
    const std::string header = "date,provider,model,model_revision,device,os,start,ttft_s,"
                               "tokens_per_second,prompt_tokens,output_tokens,peak_memory_bytes,"
                               "thermal_state,notes\r\n";
    // An empty store still exports the header line, ended by CR LF like the other CSV lines.
    EXPECT_EQ(exportBenchmarks(m.store, ExportFormat::csv), header);

    // 86400 seconds is one day, hence 2001-01-02 below. The note starts with a minus sign and
    // holds a comma and quotes, so it meets several cell rules at once.
    BenchmarkRecord full("B2", onDeviceModel, "PC", "Linux", "abc123", true, 12.0, 35.25, 100, 200,
                         1'048'576, "fair", at(86'400), "-probe, \"quoted\"");
    saveBenchmark(m.store, full);
    saveBenchmark(m.store, benchmark("B1", customModel, 0));
    // An apostrophe goes before the leading minus sign, which a spreadsheet could take for a
    // formula. The comma and quotes then require the cell to be quoted and its inner quotes
    // doubled.
    EXPECT_EQ(exportBenchmarks(m.store, ExportFormat::csv),
              header +
                  "2001-01-02T00:00:00Z,mlx,qwen,abc123,PC,Linux,cold,12.0,35.25,100,200,1048576,"
                  "fair,\"'-probe, \"\"quoted\"\"\"\r\n"
                  "2001-01-01T00:00:00Z,custom,gpt-4o,,PC,Linux 6.1,warm,,,,,,nominal,\r\n");
    // Markdown shows the same note unchanged, without the apostrophe or doubled quotes, and its
    // lines end in a plain LF.
    EXPECT_EQ(
        exportBenchmarks(m.store, ExportFormat::markdown),
        "| date | provider | model | model_revision | device | os | start | ttft_s |"
        " tokens_per_second | prompt_tokens | output_tokens | peak_memory_bytes |"
        " thermal_state | notes |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n"
        "| 2001-01-02T00:00:00Z | mlx | qwen | abc123 | PC | Linux | cold | 12.0 | 35.25 |"
        " 100 | 200 | 1048576 | fair | -probe, \"quoted\" |\n"
        "| 2001-01-01T00:00:00Z | custom | gpt-4o |  | PC | Linux 6.1 | warm |  |  |  |  |"
        "  | nominal |  |\n");
}

TEST_F(Benchmarks, TimeAndSpeedCellsAreShortestDecimals) {
    // Each text has the fewest digits that read back as the same double, and whole numbers keep
    // ".0". The exponent form appears for 0.00005 and 1e20, while 0.0001 and 1e15 stay plain.
    const std::vector<std::pair<double, std::string>> cases{
        {12.0, "12.0"},
        {0.25, "0.25"},
        {100000.0, "100000.0"},
        {0.0005, "0.0005"},
        {0.0001, "0.0001"},
        {0.00005, "5e-05"},
        {1e15, "1000000000000000.0"},
        {1e20, "1e+20"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto &[value, text] : cases) {
        BenchmarkRecord b = benchmark("B", cloudModel, 0);
        b.timeToFirstToken = value;
        b.tokensPerSecond = value;
        const std::string csv = render({b}, ExportFormat::csv);
        // Starting the search at the warm cell and ending it in the empty token cells checks both
        // number columns completely, with no extra digits on either side.
        EXPECT_NE(csv.find(",warm," + text + "," + text + ",,,,"), std::string::npos)
            << text << " in " << csv;
    }
}

TEST_F(Benchmarks, JSONIsAnArrayOfRecordsAndRefusesNonFiniteNumbers) {
    BenchmarkRecord b = benchmark("B1", customModel, 0);
    b.timeToFirstToken = 0.5;
    const auto json = core::JSONValue::parse(render({b}, ExportFormat::json));
    ASSERT_TRUE(json);
    ASSERT_EQ(json->arrayValue()->size(), 1U);
    const core::JSONValue &first = *(*json)[std::int64_t{0}];
    EXPECT_EQ(*first["createdAt"], core::JSONValue("2001-01-01T00:00:00Z"));
    EXPECT_EQ(*(*first["model"])["endpointID"], core::JSONValue("E1"));
    // Looking up an absent key gives a null pointer, so the key was left out and not written as
    // JSON null.
    EXPECT_EQ(first["modelRevision"], nullptr);
    // No records still give an array, not empty text.
    EXPECT_EQ(render({}, ExportFormat::json).find('['), 0U);

    // JSON has no way to write infinity, so that export throws, whereas CSV writes it as "inf".
    b.tokensPerSecond = std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)render({b}, ExportFormat::json), ExportEncodingError);
    EXPECT_NE(render({b}, ExportFormat::csv).find(",inf,"), std::string::npos);
}

} // namespace benchmarkStoreTests
} // namespace
} // namespace zorva::persistence
