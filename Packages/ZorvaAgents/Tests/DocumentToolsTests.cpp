/*
 * Runs the document search, file reading and file writing tools against in-memory fakes and
 * compares the exact text they return. The fakes are shared pointers that the test keeps after
 * handing them to a tool, so it can also check what the tool asked for: the queries in asked, the
 * reads in reads and the save proposals in proposals. Some calls go straight to run, others
 * through the registry helper, which takes the tool and its arguments together. Since whole
 * messages are compared, a change of wording, spacing or limit in a tool has to be repeated here.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ServiceToolTestSupport.hpp"
#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"
#include "ZorvaAgents/Tools/DocumentTools.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace documentToolsTests {

using core::JSONValue;
using testing::callThroughRegistry;
using testing::FixedDocuments;
using testing::FixedFiles;
using testing::toolFailure;

// Numbers the hits from 1, so hit n carries the title "Doc n" and lines up with the "[n]" label
// that the tool prints in front of it.
std::vector<DocumentHit> hits(int count) {
    std::vector<DocumentHit> out;
    for (int i = 1; i <= count; ++i) {
        out.push_back({"id-" + std::to_string(i), "Doc " + std::to_string(i), "passage", {}, 0.5});
    }
    return out;
}

// Twelve hits are more than the highest limit expected here, 10, so a missing next number shows
// that the limit held and not that the results ran out.
TEST(DocumentSearchTool, ClampsTheLimitAndNumbersAtMostThatManyPassages) {
    struct Case {
        JSONValue limit;
        std::int64_t expected;
    };
    // A missing limit, a fraction and a number given as a string fall back to 5. Whole numbers are
    // pulled into the range 1 to 10: 0 becomes 1, 25 becomes 10 and 7 stays as it is.
    const Case cases[] = {{JSONValue(), 5}, {0, 1}, {25, 10}, {2.5, 5}, {"7", 5}, {7, 7}};
    for (const auto &c : cases) {
        auto documents = std::make_shared<FixedDocuments>(hits(12));
        const DocumentSearchTool tool(documents);
        auto arguments = JSONValue::object({{"query", "  plans  "}});
        // A null limit stands for the case where the key is left out of the arguments, not for a
        // key that holds null.
        if (!c.limit.isNull()) {
            arguments = JSONValue::object({{"query", "  plans  "}, {"limit", c.limit}});
        }
        const auto output = tool.run(arguments, {}, {});
        // Stops the test before asked[0] is read if the search did not happen exactly once.
        ASSERT_EQ(documents->asked.size(), 1U);
        EXPECT_EQ(documents->asked[0].query, "plans");
        EXPECT_EQ(documents->asked[0].limit, c.expected) << c.limit.serialized(false);
        // With an expected limit of 5, the text must hold "[5] Doc " and must not hold "[6]".
        const auto last = "[" + std::to_string(c.expected) + "] Doc ";
        EXPECT_NE(output.text.find(last), std::string::npos);
        EXPECT_EQ(output.text.find("[" + std::to_string(c.expected + 1) + "]"), std::string::npos);
    }
}

TEST(DocumentSearchTool, ShowsTitleLocationAndTheCappedTrimmedPassage) {
    // One character over the 1,500 shown per passage, the smallest length that brings out the cut
    // marker.
    const std::string longPassage(1'501, 'x');
    auto documents = std::make_shared<FixedDocuments>(
        std::vector<DocumentHit>{{"a", "Guide", "  first passage \n", "page 3", std::nullopt},
                                 {"b", "Notes", longPassage, std::nullopt, 0.1}});
    const auto output = callThroughRegistry(std::make_shared<const DocumentSearchTool>(documents),
                                            JSONValue::object({{"query", "x"}}));
    EXPECT_FALSE(output.isError);
    // Cutting one passage is marked inside the text; the output as a whole does not count as
    // truncated.
    EXPECT_FALSE(output.truncated);
    // The location follows the title after a comma and is dropped with its comma when absent. A
    // blank line parts the passages, and the score, present or not, is not shown.
    EXPECT_EQ(output.text, "[1] Guide, page 3\nfirst passage\n\n[2] Notes\n" +
                               std::string(1'500, 'x') +
                               "\n[\u2026 output truncated: 1500 of 1501 characters shown]");
}

TEST(DocumentSearchTool, EmptyQueriesAndResultsAndTheSummary) {
    auto documents = std::make_shared<FixedDocuments>(std::vector<DocumentHit>{});
    const DocumentSearchTool tool(documents);
    // A query of blanks is refused before the search runs, which is why asked must still be empty
    // afterwards.
    EXPECT_EQ(toolFailure([&] {
                  (void)tool.run(JSONValue::object({{"query", " \t "}}), {}, {});
              }),
              "The query is empty.");
    EXPECT_TRUE(documents->asked.empty());
    // The message quotes the trimmed query, so the blanks around the letter do not show.
    EXPECT_EQ(tool.run(JSONValue::object({{"query", " é "}}), {}, {}).text,
              "No passage matched \u201C\u00E9\u201D.");
    // The summary quotes the query untrimmed and cuts it to 120 characters without an ellipsis:
    // the leading space and 119 of the 130 letters remain.
    EXPECT_EQ(tool.approvalSummary(JSONValue::object({{"query", " " + std::string(130, 'q')}})),
              "Search your imported documents for \u201C " + std::string(119, 'q') + "\u201D");
    EXPECT_EQ(tool.permission(), PermissionLevel::sensitiveData);
    EXPECT_TRUE(tool.isIdempotent());
    EXPECT_EQ(tool.timeout(), 30);
}

TEST(DocumentRecords, CodeWithTheirFieldNamesAndLeaveAbsentOnesOut) {
    // The score 0.25 has an exact binary form, so both the expected text and the round trip can be
    // compared for equality.
    const DocumentHit hit{"p1", "Title", "Text", std::nullopt, 0.25};
    // The absent location leaves no key behind, not even a null, and the keys come out in
    // alphabetical order.
    EXPECT_EQ(core::encode(hit).serialized(false),
              R"({"id":"p1","score":0.25,"text":"Text","title":"Title"})");
    EXPECT_EQ(core::decode<DocumentHit>(core::encode(hit)), hit);
    const GrantedItem item{"file-1", "a.txt", 12, std::nullopt};
    EXPECT_EQ(core::encode(item).serialized(false),
              R"({"byteCount":12,"id":"file-1","name":"a.txt"})");
    EXPECT_EQ(core::decode<GrantedItem>(core::encode(item)), item);
    EXPECT_NE(FileWriteResult::saved("a"), FileWriteResult::cancelled());
    // Equal results must give equal hashes, or hashed containers could not find them again.
    EXPECT_EQ(std::hash<FileWriteResult>{}(FileWriteResult::saved("a")),
              std::hash<FileWriteResult>{}(FileWriteResult::saved("a")));
}

// The names are chosen to collide: the second file is named like the first one's id, and the first
// and third names differ only in case. The second also lacks a size and a type, so the listing has
// to cope with missing facts.
std::vector<GrantedItem> shared() {
    return {{"file-1", "Report.txt", 120, "Plain Text"},
            {"file-2", "file-1", std::nullopt, std::nullopt},
            {"file-3", "report.TXT", 5, std::nullopt}};
}

TEST(ReadFileTool, ListsTheSharedFilesWithTheirKnownFacts) {
    const ReadFileTool tool(std::make_shared<FixedFiles>(shared()));
    // Without an item the tool lists the files. An unknown size or type is left out together with
    // its separator, as the line for file-2 shows.
    EXPECT_EQ(tool.run(JSONValue::object({}), {}, {}).text,
              "Shared files (3):\n- id: file-1 | name: Report.txt | 120 bytes | Plain Text\n"
              "- id: file-2 | name: file-1\n- id: file-3 | name: report.TXT | 5 bytes");
    // An item that is not a string counts as no item, so the user is asked to approve a listing
    // and not a read.
    EXPECT_EQ(tool.approvalSummary(JSONValue::object({{"item", 3}})),
              "List the files you shared with this app");

    const ReadFileTool empty(std::make_shared<FixedFiles>(std::vector<GrantedItem>{}));
    const auto none = empty.run(JSONValue::object({{"item", 3}}), {}, {});
    EXPECT_EQ(none.text, "No file has been shared with this app. Ask the user to add one.");
    // Having nothing to list is a normal answer, not an error.
    EXPECT_FALSE(none.isError);

    std::vector<GrantedItem> many;
    // One file more than the 200 lines a listing shows. The heading still gives the full count of
    // 201, the last line is file-200, and the output is not flagged as truncated.
    for (int i = 1; i <= 201; ++i) {
        many.push_back({"file-" + std::to_string(i), "f" + std::to_string(i), {}, {}});
    }
    const auto listed = ReadFileTool(std::make_shared<FixedFiles>(many)).run({}, {}, {});
    EXPECT_TRUE(listed.text.starts_with("Shared files (201):\n"));
    EXPECT_NE(listed.text.find("- id: file-200 |"), std::string::npos);
    EXPECT_EQ(listed.text.find("file-201"), std::string::npos);
    EXPECT_FALSE(listed.truncated);
}

// The order of the three lookups matters because the shared names collide. "file-1" is also the
// name of file-2, and "report.TXT" would reach file-1 first if case were ignored before the exact
// name was tried.
TEST(ReadFileTool, SelectsByIdThenNameThenNameIgnoringCase) {
    struct Case {
        const char *item;
        const char *readID;
    };
    const Case cases[] = {{"file-1", "file-1"},      // an id wins over another item's name
                          {"report.TXT", "file-3"},  // the exact name
                          {"REPORT.txt", "file-1"}}; // the first name equal ignoring case
    for (const auto &c : cases) {
        auto files = std::make_shared<FixedFiles>(shared());
        const auto output = ReadFileTool(files).run(JSONValue::object({{"item", c.item}}), {}, {});
        ASSERT_EQ(files->reads.size(), 1U) << c.item;
        // The tool passes its byte limit along with the resolved id, so the reader receives
        // 400,000 whichever way the file was named.
        EXPECT_EQ(files->reads[0], (std::pair<std::string, std::int64_t>{c.readID, 400'000}));
        EXPECT_TRUE(output.text.ends_with("\n\ntext of " + std::string(c.readID)));
    }
    auto files = std::make_shared<FixedFiles>(shared());
    // The unknown item is quoted untrimmed and cut to 80 characters: " Report.txt" takes 11, which
    // leaves room for 69 of the 90 letters. Nothing is read.
    EXPECT_EQ(toolFailure([&] {
                  (void)ReadFileTool(files).run(
                      JSONValue::object({{"item", " Report.txt" + std::string(90, 'z')}}), {}, {});
              }),
              "No shared file is called \u201C Report.txt" + std::string(69, 'z') +
                  "\u201D. Call read_file without arguments to list the shared files.");
    EXPECT_TRUE(files->reads.empty());
}

TEST(ReadFileTool, MarksATruncatedRead) {
    // The fake returns five characters flagged as cut, so the marker must come from that flag and
    // not from the length of the text.
    auto files = std::make_shared<FixedFiles>(shared(), [](const std::string &) {
        return FileText{"start", true};
    });
    const ReadFileTool tool(files);
    const auto output = tool.run(JSONValue::object({{"item", "file-3"}}), {}, {});
    // The heading shows the file's name although the call gave its id.
    EXPECT_EQ(output.text, "File: report.TXT\n\nstart\n[\u2026 file truncated at 400000 bytes]");
    EXPECT_TRUE(output.truncated);
    // The summary quotes the argument as it was given and does not look up the file's name.
    EXPECT_EQ(tool.approvalSummary(JSONValue::object({{"item", "file-3"}})),
              "Read the shared file \u201Cfile-3\u201D");
}

TEST(WriteFileTool, TheFileNameRule) {
    EXPECT_EQ(WriteFileTool::validate("notes.txt"), "notes.txt");
    // Spaces, tabs and no-break spaces around the name are trimmed, and the trimmed name is what
    // validate returns.
    EXPECT_EQ(WriteFileTool::validate(" \t notes.txt\u00A0 "), "notes.txt");
    // The longest accepted name has 120 characters, here 116 letters and ".txt". The last refused
    // name below has 121.
    EXPECT_EQ(WriteFileTool::validate(std::string(116, 'a') + ".txt"),
              std::string(116, 'a') + ".txt");
    EXPECT_EQ(WriteFileTool::validate("r\u00E9sum\u00E9 \U0001F600.md"),
              "r\u00E9sum\u00E9 \U0001F600.md");
    // A line break at the end is refused, unlike a trailing space or tab, which is trimmed. The
    // name with a NUL needs its length of 8 spelled out, since the string would otherwise end at
    // "nul".
    const std::string refused[] = {"",
                                   "   ",
                                   ".hidden",
                                   "~backup",
                                   "a/b.txt",
                                   "a\\b.txt",
                                   "c:d.txt",
                                   "tab\tinside.txt",
                                   "line\nbreak.txt",
                                   "notes.txt\n",
                                   "a..b.txt",
                                   "notes..txt",
                                   "zero\u200Bwidth.txt",
                                   std::string("nul\0.txt", 8),
                                   "sep\u2028.txt",
                                   std::string(117, 'a') + ".txt"};
    for (const auto &name : refused) {
        // The message quotes the first 60 characters of the name as it was passed in, so the name
        // of 121 characters shows up as 60 letters.
        EXPECT_EQ(toolFailure([&] { (void)WriteFileTool::validate(name); }),
                  "\u201C" + std::string(core::text::prefix(name, 60)) +
                      "\u201D is not a usable file name. Use a plain name such as notes.txt: no "
                      "folders, no \u201C..\u201D, no leading dot.")
            << name;
    }
}

TEST(WriteFileTool, RefusesABadNameBeforeApprovalAndSavesOnlyWhatTheUserChose) {
    auto files =
        std::make_shared<FixedFiles>(shared(), nullptr, FileWriteResult::saved("final.md"));
    const auto tool = std::make_shared<const WriteFileTool>(files);
    // Preflight raises the same refusal without opening a save dialog. The quoted name takes 10
    // bytes in UTF-8: 3 for each curly quote and 4 for "../x".
    EXPECT_EQ(toolFailure([&] {
                  tool->preflight(JSONValue::object({{"file_name", "../x"}, {"content", "c"}}));
              }).substr(0, 10),
              "\u201C../x\u201D");
    const auto saved = callThroughRegistry(
        tool, JSONValue::object({{"file_name", "  draft.md "}, {"content", "\u00E9"}}));
    // The name comes from the save result, not from the proposal, because the user may pick
    // another one. The size counts bytes, so one accented letter gives 2.
    EXPECT_EQ(saved.text, "Saved as \u201Cfinal.md\u201D (2 bytes).");
    EXPECT_FALSE(saved.isError);
    ASSERT_EQ(files->proposals.size(), 1U);
    // The dialog is offered the trimmed name, while the content is passed on unchanged.
    EXPECT_EQ(files->proposals[0], (std::pair<std::string, std::string>{"draft.md", "\u00E9"}));

    // Without a write result the fake answers as if the dialog had been closed. That is reported
    // as an error, so it cannot be taken for a saved file; empty content by itself is accepted.
    const WriteFileTool declined(std::make_shared<FixedFiles>(shared()));
    const auto closed =
        declined.run(JSONValue::object({{"file_name", "a.txt"}, {"content", ""}}), {}, {});
    EXPECT_EQ(closed.text, "The user closed the save dialog; the file was not saved.");
    EXPECT_TRUE(closed.isError);
    EXPECT_EQ(tool->timeout(), std::nullopt);
    EXPECT_FALSE(tool->isIdempotent());
    EXPECT_EQ(tool->permission(), PermissionLevel::localModification);
}

TEST(WriteFileTool, AStoppedCallProposesNothing) {
    auto files = std::make_shared<FixedFiles>(shared(), nullptr, FileWriteResult::saved("a.txt"));
    std::stop_source stop;
    // The stop is requested before run starts, so the tool has to check the token before it
    // proposes a file.
    stop.request_stop();
    EXPECT_THROW(
        (void)WriteFileTool(files).run(
            JSONValue::object({{"file_name", "a.txt"}, {"content", "x"}}), {}, stop.get_token()),
        core::ZorvaError);
    EXPECT_TRUE(files->proposals.empty());
}

TEST(WriteFileTool, TheSummaryPreviewsRedactedContent) {
    const WriteFileTool tool(std::make_shared<FixedFiles>(shared()));
    const auto summary = [&](const std::string &content) {
        return *tool.approvalSummary(
            JSONValue::object({{"file_name", "n.txt"}, {"content", content}}));
    };
    // The preview holds 160 characters. One more brings the ellipsis, while the count in brackets
    // still gives the full length, 161.
    const std::string exact(160, 'a');
    EXPECT_EQ(summary(exact), "Save a new file \u201Cn.txt\u201D (160 characters): " + exact);
    EXPECT_EQ(summary(exact + "b"),
              "Save a new file \u201Cn.txt\u201D (161 characters): " + exact + "\u2026");
    // The line break becomes a space in the preview, which keeps the summary on one line.
    EXPECT_EQ(summary("one\ntwo"), "Save a new file \u201Cn.txt\u201D (7 characters): one two");
    // The summary is shown to the user, so a key in the content must not appear there in readable
    // form.
    const auto secret = summary("key: sk-abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(secret.find("abcdefghijklmnop"), std::string::npos) << secret;
}

// The limit of 500,000 characters is inclusive and sits in the tool's definition, so the validator
// refuses longer content without run being called.
TEST(WriteFileTool, TheSchemaBoundsTheContent) {
    const WriteFileTool tool(std::make_shared<FixedFiles>(shared()));
    EXPECT_NO_THROW(SchemaValidator::validate(
        JSONValue::object({{"file_name", "a"}, {"content", std::string(500'000, 'x')}}),
        tool.definition()));
    EXPECT_THROW(
        SchemaValidator::validate(
            JSONValue::object({{"file_name", "a"}, {"content", std::string(500'001, 'x')}}),
            tool.definition()),
        ToolError);
}

} // namespace documentToolsTests
} // namespace
} // namespace zorva::agents
