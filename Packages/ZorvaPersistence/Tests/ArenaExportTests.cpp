/*
 * Checks how an arena session and its entries are turned into JSON, CSV and Markdown text, and how
 * that text is produced from a store. The rendering tests build records in memory and pass them
 * through a local helper with a fixed export time, so the output can be compared with exact
 * strings. Anonymized rendering is checked for neutral labels and for words that would give a
 * model away. Further tests cover the coded form of the export document and its equality and
 * hashing. The last test creates a session in a store, exports it, and compares the result with
 * rendering the same records directly.
 */
#include "FileStore.hpp"
#include "LabStoreTestSupport.hpp"
#include "ZorvaPersistence/Arena/ArenaExport.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Support/CSVWriter.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace arenaExportTests {

using core::JSONValue;
using testing::at;
using testing::FileStore;
using testing::notFoundSubject;

using testing::apiKey;

// The date falls on 2025-03-01 at 09:30:00.75 UTC. The quarter-second steps are there on purpose:
// the expected outputs read 09:30:00Z, so they also show that the fraction is dropped and not
// rounded up to 09:30:01.
ArenaSessionRecord session() {
    ArenaSessionRecord s;
    s.id = "S";
    s.title = "Shoot-out";
    s.prompt = "Say hi";
    s.system = "Be brief.";
    s.parameters.temperature = 0.5;
    s.createdAt = core::dates::fromSecondsSinceReferenceDate(762'514'200.75);
    return s;
}

// Ordinal and reveal order are the same number here, so a list built in ordinal order is already
// in reveal order. Fields not set keep their defaults, which the expected outputs below rely on:
// status pending, not a winner, empty text, and no usage, timing, cost or error.
ArenaEntryRecord entry(std::int64_t ordinal, core::ModelRef model) {
    ArenaEntryRecord e;
    e.id = "E" + std::to_string(ordinal);
    e.sessionID = "S";
    e.ordinal = ordinal;
    e.revealOrder = ordinal;
    e.model = std::move(model);
    e.createdAt = session().createdAt;
    return e;
}

// A finished entry that won and one that failed.
std::vector<ArenaEntryRecord> twoEntries() {
    // Fills the optional fields a finished answer can carry, so that each has a value to look for
    // in the three formats. The second entry leaves most of them empty and so covers the gaps.
    ArenaEntryRecord won = entry(0, core::ModelRef(core::ProviderKind::openAI, "gpt-4o"));
    won.reportedModel = "gpt-4o-2024";
    won.servedBy = "openai";
    won.text = "Hi!";
    won.status = ArenaEntryStatus::complete;
    won.stopReason = core::StopReason::endOfTurn;
    won.usage = core::TokenUsage(12, 3);
    won.timeToFirstToken = 0.25;
    won.totalTime = 1.5;
    won.tokensPerSecond = 42.25;
    won.cost = core::CostEstimate{0.0125, core::CostEstimate::Basis::reportedByProvider, {}};
    won.isWinner = true;
    // The custom provider takes a third argument, an endpoint id, which must not reach the
    // exported file. The model is shown as plain "llama".
    ArenaEntryRecord failed =
        entry(1, core::ModelRef(core::ProviderKind::custom, "llama", "ENDPOINT-7"));
    failed.status = ArenaEntryStatus::failed;
    // The message holds a line break and a key. The break shows how each format treats multi-line
    // errors, and the key must appear only in its masked form.
    failed.error = core::ZorvaError::local("The model stopped.\nTry again with " + apiKey);
    // A cost with a basis but no amount: JSON writes the basis alone, CSV leaves cost_usd empty,
    // and Markdown says "Cost unavailable".
    failed.cost = core::CostEstimate{std::nullopt, core::CostEstimate::Basis::unavailable, {}};
    return {won, failed};
}

// The result points into the document, so the document must outlive it; pass a named value, not a
// temporary whose array is used later. Neither pointer is checked, so the document has to hold an
// "entries" array.
const JSONValue::Array &entriesOf(const JSONValue &document) {
    return *document["entries"]->arrayValue();
}

// Pins the export time so that JSON output can be compared byte for byte. The value is 2025-03-02
// at 09:20:00.4 UTC, written as 09:20:00Z once the fraction is dropped.
std::string render(const ArenaSessionRecord &s, const std::vector<ArenaEntryRecord> &entries,
                   ExportFormat format, Anonymized anonymized = Anonymized::no) {
    return persistence::render(s, entries, format, anonymized,
                               core::dates::fromSecondsSinceReferenceDate(762'600'000.4));
}

TEST(ArenaExportRender, JSONDocument) {
    const std::string json = render(session(), twoEntries(), ExportFormat::json);
    const std::string masked = "sk-proj-\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
    // The expected text is in two raw strings because a raw string takes no escapes, so the masked
    // key has to be joined in between. For the same reason the \n inside the error is a backslash
    // and an n, which is how JSON writes a line break. Keys come out in alphabetical order, absent
    // values have no key, and empty ones such as "stop" and the failed entry's "text" stay.
    EXPECT_EQ(json, R"({
  "anonymized" : false,
  "blind" : false,
  "createdAt" : "2025-03-01T09:30:00Z",
  "entries" : [
    {
      "cost" : {
        "amountUSD" : 0.0125,
        "basis" : "reportedByProvider"
      },
      "isWinner" : true,
      "label" : "gpt-4o",
      "model" : "gpt-4o",
      "provider" : "openAI",
      "reportedModel" : "gpt-4o-2024",
      "servedBy" : "openai",
      "status" : "complete",
      "stopReason" : "endOfTurn",
      "text" : "Hi!",
      "timeToFirstToken" : 0.25,
      "tokensPerSecond" : 42.25,
      "totalTime" : 1.5,
      "usage" : {
        "inputTokens" : 12,
        "outputTokens" : 3
      }
    },
    {
      "cost" : {
        "basis" : "unavailable"
      },
      "error" : "The model stopped.\nTry again with )" +
                        masked + R"(",
      "isWinner" : false,
      "label" : "llama",
      "model" : "llama",
      "provider" : "custom",
      "status" : "failed",
      "text" : ""
    }
  ],
  "exportedAt" : "2025-03-02T09:20:00Z",
  "format" : "tevk-zorva-arena/1",
  "id" : "S",
  "parameters" : {
    "stop" : [],
    "temperature" : 0.5
  },
  "prompt" : "Say hi",
  "system" : "Be brief.",
  "title" : "Shoot-out"
})");
    // The exact comparison already implies this, but a separate check keeps the rule visible if
    // the expected text is ever updated: the endpoint id stays out of the export.
    EXPECT_EQ(json.find("ENDPOINT-7"), std::string::npos);
}

// Rows end in CRLF and repeat the session's prompt, so each row can be read alone. The error keeps
// its bare line break and is therefore quoted. In the failed row seven empty fields, from
// stop_reason to cost_usd, stand between "failed" and "unavailable"; dropping one would shift the
// later columns.
TEST(ArenaExportRender, CSVRows) {
    const std::string csv = render(session(), twoEntries(), ExportFormat::csv);
    EXPECT_EQ(csv, "label,provider,model,reported_model,served_by,winner,status,stop_reason,"
                   "input_tokens,output_tokens,ttft_s,total_s,tokens_per_second,cost_usd,"
                   "cost_basis,error,prompt,response\r\n"
                   "gpt-4o,openAI,gpt-4o,gpt-4o-2024,openai,yes,complete,endOfTurn,12,3,0.25,1.5,"
                   "42.25,0.0125,reportedByProvider,,Say hi,Hi!\r\n"
                   "llama,custom,llama,,,no,failed,,,,,,,,unavailable,\"The model stopped.\nTry "
                   "again with sk-proj-\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\",Say hi,\r\n");
}

TEST(ArenaExportRender, MarkdownReport) {
    const std::string markdown = render(session(), twoEntries(), ExportFormat::markdown);
    EXPECT_EQ(markdown,
              "# Shoot-out\n"
              "\n"
              "- Date: 2025-03-01T09:30:00Z\n"
              "- Blind: no\n"
              "\n"
              "## System\n"
              "\n"
              "```\nBe brief.\n```\n"
              "\n"
              "## Prompt\n"
              "\n"
              "```\nSay hi\n```\n"
              "\n"
              "## Results\n"
              "\n"
              "| Model | Winner | Output tokens | First token (s) | Total (s) | Tokens/s |"
              " Cost |\n"
              "| --- | --- | --- | --- | --- | --- | --- |\n"
              "| gpt-4o | yes | 3 | 0.25 | 1.50 | 42.2 | $0.013 |\n"
              "| llama |  |  |  |  |  | Cost unavailable |\n"
              "\n"
              "## gpt-4o (winner)\n"
              "\n"
              "Hi!\n"
              "\n"
              "## llama\n"
              "\n"
              "> Error: The model stopped. Try again with sk-proj-"
              "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\n"
              "\n"
              "_No answer._\n");
}

TEST(ArenaExportRender, AnonymizedHidesOnlyLabelsAndIdentities) {
    ArenaSessionRecord blind = session();
    blind.blind = true;
    std::vector<ArenaEntryRecord> entries;
    // 27 entries are one more than the alphabet has letters. Index 0 gives "Model A" and index 25
    // "Model Z"; index 26 has no letter left and falls back to its position, "Model 27".
    for (std::int64_t i = 0; i < 27; ++i) {
        ArenaEntryRecord e = entry(i, core::ModelRef(core::ProviderKind::anthropic, "claude"));
        e.revealOrder = i;
        e.reportedModel = "claude-reported";
        e.servedBy = "anthropic-served";
        e.text = "I am claude";
        e.cost = core::CostEstimate::onDevice;
        entries.push_back(e);
    }
    // The status stays pending, so this shows that an error message is replaced because it is
    // present, not because the entry is marked as failed.
    entries[1].error = core::ZorvaError::local("claude failed");

    const std::string json = render(blind, entries, ExportFormat::json, Anonymized::yes);
    const JSONValue document = *JSONValue::parse(json);
    EXPECT_EQ(*document["anonymized"], JSONValue(true));
    EXPECT_EQ(*document["blind"], JSONValue(true));
    const auto &exported = entriesOf(document);
    ASSERT_EQ(exported.size(), 27U);
    EXPECT_EQ(*exported[0]["label"], JSONValue("Model A"));
    EXPECT_EQ(*exported[2]["label"], JSONValue("Model C"));
    EXPECT_EQ(*exported[25]["label"], JSONValue("Model Z"));
    EXPECT_EQ(*exported[26]["label"], JSONValue("Model 27"));
    // The subscript gives a null pointer when a member is missing, so these checks demand that the
    // identifying keys are left out altogether, not written with a blank value.
    for (const auto &e : exported) {
        for (const char *hidden : {"provider", "model", "reportedModel", "servedBy"}) {
            EXPECT_EQ(e[hidden], nullptr) << hidden;
        }
        // Answers go out as stored; a cost would tell on-device use.
        EXPECT_EQ(*e["text"], JSONValue("I am claude"));
        EXPECT_EQ(e["cost"], nullptr);
    }
    EXPECT_EQ(*exported[1]["error"], JSONValue("This model failed"));

    const std::string csv = render(blind, entries, ExportFormat::csv, Anonymized::yes);
    // Nine empty fields lie between "pending" and the prompt, from stop_reason through cost and
    // basis to error. The columns stay in place when anonymized; only their contents go.
    EXPECT_NE(csv.find("\r\nModel A,,,,,no,pending,,,,,,,,,,Say hi,I am claude\r\n"),
              std::string::npos);
    // A search for plain "claude" would fail here, since the answers contain that word and are
    // exported unchanged. The reported name is distinct enough to search for.
    EXPECT_EQ(csv.find("claude-reported"), std::string::npos);
    EXPECT_EQ(csv.find("anthropic"), std::string::npos);

    const std::string markdown = render(blind, entries, ExportFormat::markdown, Anonymized::yes);
    EXPECT_NE(markdown.find("- Blind: yes\n"), std::string::npos);
    // The second entry has both a cost and an error, yet its cost cell is blank and the table
    // shows neither.
    EXPECT_NE(markdown.find("| Model B |  |  |  |  |  |  |\n"), std::string::npos);
    EXPECT_NE(markdown.find("\n## Model 27\n"), std::string::npos);
    EXPECT_EQ(markdown.find("claude-reported"), std::string::npos);
}

// Failed, on-device and priced lanes of a hidden comparison: no format names a model, provider,
// vendor, reported or serving model, nor writes a cost; revealed, each names them.
TEST(ArenaExportRender, HiddenComparisonGivesNoModelAway) {
    ArenaSessionRecord blind = session();
    blind.blind = true;
    ArenaEntryRecord failed = entry(0, core::ModelRef(core::ProviderKind::anthropic, "claude-x"));
    failed.status = ArenaEntryStatus::failed;
    failed.error = core::ZorvaError::rateLimited(std::nullopt, "Anthropic is busy");
    failed.reportedModel = "claude-x-reported";
    ArenaEntryRecord local = entry(1, core::ModelRef(core::ProviderKind::mlx, "qwen-tiny"));
    local.status = ArenaEntryStatus::complete;
    local.text = "local answer";
    local.usage = core::TokenUsage(5, 6);
    local.cost = core::CostEstimate::onDevice;
    ArenaEntryRecord priced = entry(2, core::ModelRef(core::ProviderKind::openRouter, "vendor/m"));
    priced.status = ArenaEntryStatus::complete;
    priced.text = "priced answer";
    // The same amount is passed in the usage and in the cost below, so a search for "0.0421"
    // catches a leak through either one.
    priced.usage = core::TokenUsage(10, 20, std::nullopt, std::nullopt, std::nullopt, 0.0421);
    priced.cost = core::CostEstimate{0.0421, core::CostEstimate::Basis::reportedByProvider, {}};
    priced.servedBy = "served-somewhere";
    const std::vector<ArenaEntryRecord> entries{failed, local, priced};
    // The answers in this test avoid these words, so any match comes from the exporter. The search
    // is case-sensitive, hence both spellings of the vendor name and both "onDevice" and "On
    // device".
    const std::vector<std::string> giveaways{
        "claude",     "anthropic", "Anthropic", "qwen",     "mlx",       "vendor/m",
        "openRouter", "served-",   "0.0421",    "onDevice", "On device", "reportedByProvider"};
    for (const auto format : {ExportFormat::json, ExportFormat::csv, ExportFormat::markdown}) {
        const std::string hidden = render(blind, entries, format, Anonymized::yes);
        for (const auto &word : giveaways) {
            EXPECT_EQ(hidden.find(word), std::string::npos) << word << " in\n" << hidden;
        }
        EXPECT_NE(hidden.find("This model failed"), std::string::npos) << hidden;
        // The named rendering guards against an empty success: if these records never produced the
        // words at all, the hidden checks would pass without proving anything.
        const std::string named = render(blind, entries, format, Anonymized::no);
        for (const auto &word : {"claude-x", "qwen-tiny", "vendor/m", "Anthropic is busy"}) {
            EXPECT_NE(named.find(word), std::string::npos) << word << " in\n" << named;
        }
    }
}

TEST(ArenaExportRender, TextOfAnyShapeComesOutIntact) {
    ArenaSessionRecord odd = session();
    odd.title = "";
    odd.system = "";
    // The prompt contains a run of five backticks, so the Markdown fence must be six long; a
    // shorter fence could be closed by the text itself. The quotes and the comma make CSV quote
    // the field and double the inner quotes.
    odd.prompt = "Run ````` this, \"now\" | then";
    ArenaEntryRecord e = entry(0, core::ModelRef(core::ProviderKind::openAI, "=cmd|x"));
    e.text = "-5";
    e.reportedModel = "@home, \"quoted\"";
    e.servedBy = "-5";
    e.error = core::ZorvaError::local("line one\nline two\r\nline three");
    e.usage = core::TokenUsage(std::nullopt, 7);
    ArenaEntryRecord plain = entry(1, core::ModelRef(core::ProviderKind::openAI, "b"));
    plain.text = "ends with a break\n";

    const std::string markdown = render(odd, {e, plain}, ExportFormat::markdown);
    // An empty title falls back to a generic heading in Markdown, while the JSON below keeps it as
    // an empty string. An empty system prompt drops its whole section.
    EXPECT_EQ(markdown.substr(0, 17), "# Arena session\n\n");
    EXPECT_EQ(markdown.find("## System"), std::string::npos);
    EXPECT_NE(markdown.find("## Prompt\n\n``````\nRun ````` this, \"now\" | then\n``````\n\n"),
              std::string::npos);
    EXPECT_NE(markdown.find("| =cmd\\|x |  | 7 |  |  |  |  |\n"), std::string::npos);
    // Only the line feed becomes a space, so the CRLF leaves its carriage return behind, as the
    // expected text shows.
    EXPECT_NE(markdown.find("> Error: line one line two\r line three\n\n-5\n"), std::string::npos);
    EXPECT_NE(markdown.find("\n## b\n\nends with a break\n"), std::string::npos);
    // The last answer already ends in a line break, and the report must not add another: it ends
    // in exactly one.
    EXPECT_EQ(markdown.back(), '\n');
    EXPECT_NE(markdown.substr(markdown.size() - 2), "\n\n");

    const std::string csv = render(odd, {e, plain}, ExportFormat::csv);
    // Cells starting with = or @ get a leading apostrophe so that a spreadsheet does not run them
    // as formulas. The value -5 stays as it is, both as serving name and as response.
    EXPECT_NE(csv.find("\r\n'=cmd|x,openAI,'=cmd|x,\"'@home, \"\"quoted\"\"\",-5,no,pending,,,7,"
                       ",,,,,\"line one\nline two\r\nline three\",\"Run ````` this, \"\"now\"\" |"
                       " then\",-5\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find(",\"ends with a break\n\"\r\n"), std::string::npos);

    const JSONValue document = *JSONValue::parse(render(odd, {e, plain}, ExportFormat::json));
    EXPECT_EQ(*document["title"], JSONValue(""));
    // Only the output count was given, so the usage object has one member; the missing input count
    // is not written as zero or null.
    EXPECT_EQ(entriesOf(document)[0]["usage"]->objectValue()->size(), 1U);
    EXPECT_EQ(entriesOf(document)[1]["usage"], nullptr);
    EXPECT_EQ(entriesOf(document)[1]["cost"], nullptr);
}

TEST(ArenaExportRender, NonFiniteNumbersFailOnlyTheJSON) {
    ArenaEntryRecord e = entry(0, core::ModelRef(core::ProviderKind::openAI, "m"));
    e.tokensPerSecond = std::numeric_limits<double>::infinity();
    e.totalTime = std::numeric_limits<double>::quiet_NaN();
    // JSON has no way to write infinity or NaN, so rendering throws instead of producing an
    // invalid file. CSV and Markdown are plain text and print them as words, total time first and
    // then tokens per second.
    EXPECT_THROW((void)render(session(), {e}, ExportFormat::json), ExportEncodingError);
    EXPECT_NE(render(session(), {e}, ExportFormat::csv).find(",nan,inf,"), std::string::npos);
    EXPECT_NE(render(session(), {e}, ExportFormat::markdown).find("| nan | inf |"),
              std::string::npos);
}

TEST(ArenaExportRender, NumbersIgnoreACommaDecimalLocale) {
    const auto entries = twoEntries();
    // Indexed by the format's enum value, which must stay within 0 to 2. The literal checks at the
    // end also need CSV to be 1 and Markdown to be 2.
    std::array<std::string, 3> texts;
    {
        // Lives only inside this block, so the second round of rendering happens after it is gone.
        // With a decimal comma, 0.25 would become 0,25, which splits a CSV field in two and breaks
        // JSON.
        const testing::CommaDecimalLocale comma;
        ASSERT_TRUE(comma.active()) << "scripts/bootstrap generates de_DE.UTF-8";
        for (const auto format : {ExportFormat::json, ExportFormat::csv, ExportFormat::markdown}) {
            texts[static_cast<std::size_t>(format)] = render(session(), entries, format);
        }
    }
    for (const auto format : {ExportFormat::json, ExportFormat::csv, ExportFormat::markdown}) {
        EXPECT_EQ(texts[static_cast<std::size_t>(format)], render(session(), entries, format));
    }
    // Comparing the two rounds would not notice if both were wrong in the same way, so the numbers
    // are also checked against fixed text.
    EXPECT_NE(texts[1].find(",0.25,1.5,42.25,0.0125,"), std::string::npos);
    EXPECT_NE(texts[2].find("| 0.25 | 1.50 | 42.2 |"), std::string::npos);
}

TEST(ArenaExportDocument, CodedFormRequiresItsFieldsAndLeavesOutAbsentOnes) {
    ArenaExport document;
    document.id = "S";
    document.exportedAt = core::dates::fromSecondsSinceReferenceDate(10);
    ArenaExport::Entry e;
    e.label = "Model A";
    e.text = "t";
    document.entries = {e};
    const JSONValue json = core::encode(document);
    EXPECT_EQ(*json["format"], JSONValue("tevk-zorva-arena/1"));
    EXPECT_EQ(entriesOf(json)[0].objectValue()->size(), 4U); // isWinner, label, status, text
    EXPECT_EQ(core::decode<ArenaExport>(json), document);

    std::string text = json.serialized(false);
    // The leading comma is part of the match, so cutting the member out leaves valid JSON. That
    // way parsing succeeds and the failure comes from decoding, where a missing text is an error,
    // unlike a missing optional field.
    const std::string member = R"(,"text":"t")";
    ASSERT_NE(text.find(member), std::string::npos);
    text.erase(text.find(member), member.size());
    const JSONValue withoutText = *JSONValue::parse(text);
    EXPECT_THROW((void)core::decode<ArenaExport>(withoutText), core::DecodingError);

    // Differs only in a nested optional value. Three insertions leave two elements: the repeated
    // document is recognised as equal, and the usage is enough to tell the other apart.
    ArenaExport other = document;
    other.entries[0].usage = core::TokenUsage(1);
    const std::unordered_set<ArenaExport> set{document, other, document};
    EXPECT_EQ(set.size(), 2U);
}

class ArenaExportStore : public ::testing::Test {
protected:
    FileStore m;
};

TEST_F(ArenaExportStore, ExportsTheStoredSessionInRevealOrder) {
    const auto created =
        createArenaSession(m.store, "Blind test", "Hi", "", {}, Blind::yes, std::nullopt,
                           {core::ModelRef(core::ProviderKind::openAI, "a"),
                            core::ModelRef(core::ProviderKind::openAI, "b"),
                            core::ModelRef(core::ProviderKind::openAI, "c")},
                           at(5));
    // The expected order is read back from the store and not assumed to be a, b, c, so the test
    // holds for whatever reveal order the new session was given.
    const auto ordered = arenaEntries(m.store, created.session.id);
    // Exported dates carry whole seconds, so the lower bound is cut the same way. Otherwise a
    // start at 10.7 s and an export written as 10 s would fail the comparison.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string json =
        exportArenaSession(m.store, created.session.id, ExportFormat::json, Anonymized::no);
    const JSONValue document = *JSONValue::parse(json);
    const auto &exported = entriesOf(document);
    ASSERT_EQ(exported.size(), 3U);
    for (std::size_t i = 0; i < exported.size(); ++i) {
        EXPECT_EQ(*exported[i]["label"], JSONValue(ordered[i].model.modelID));
    }
    const auto exportedAt =
        core::decode<core::Date>(*document["exportedAt"], {.dates = core::DateEncoding::iso8601});
    EXPECT_GE(exportedAt, before);

    // Identical to rendering what the store holds.
    const std::string csv =
        exportArenaSession(m.store, created.session.id, ExportFormat::csv, Anonymized::yes);
    // This works although the store export uses the current time and the helper a fixed one,
    // because CSV has no export time. Markdown shows only the creation date, so it can be compared
    // the same way below; JSON could not.
    EXPECT_EQ(csv, render(created.session, ordered, ExportFormat::csv, Anonymized::yes));
    EXPECT_NE(csv.find("\r\nModel A,"), std::string::npos);

    // An entry that no longer decodes is left out.
    m.store.write([&](Database &db) {
        // Writes a status that matches no known value directly into the row. The row still exists,
        // but the export must skip it and carry on with the first and third entries.
        db.execute("UPDATE arenaEntry SET status = 'lost' WHERE id = ?", {ordered[1].id});
    });
    const std::string markdown =
        exportArenaSession(m.store, created.session.id, ExportFormat::markdown, Anonymized::no);
    EXPECT_EQ(markdown, render(created.session, {ordered[0], ordered[2]}, ExportFormat::markdown));

    // An unknown id must raise an error naming what was not found, not return a CSV with a header
    // and no rows.
    EXPECT_EQ(notFoundSubject([&] {
                  return exportArenaSession(m.store, "unknown", ExportFormat::csv, Anonymized::no);
              }),
              "This arena session");
}

} // namespace arenaExportTests
} // namespace
} // namespace zorva::persistence
