/*
 * Checks how CSV and JSON texts become tables, how operations act on them or fail, and how the
 * result is written back, mostly by comparing exact strings. Most cases run the whole path through
 * DataTransform::run by way of small helpers that return the text, the failure message or the
 * parsed JSON. Others call the CSV reader and writer, format detection or lifting directly, so a
 * broken layer can be told from a broken whole. The first two tests build the tool itself, and the
 * first also sends it through the registry, where the schema applies.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/CSV.hpp"
#include "ZorvaAgents/Tools/DataTransform.hpp"
#include "ZorvaAgents/Tools/DataTransformTool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorva::agents {
namespace {
namespace dataTransformTests {

using core::JSONValue;
using DataTransform::Format;
using testing::callThroughRegistry;
using testing::toolFailure;

// Takes the operations before the input format, while run takes them after it, so the arguments
// are reordered here. With no formats given, CSV input comes back as CSV and a lifted JSON table
// as JSON.
std::string transformed(std::string_view input, const JSONValue::Array &operations = {},
                        std::optional<Format> in = std::nullopt,
                        std::optional<Format> out = std::nullopt,
                        std::string_view delimiter = ",") {
    return DataTransform::run(input, in, operations, out, delimiter);
}

// Returns the message for comparison. The output format and the comma delimiter stay at their
// defaults, so the failures seen here come from the input or the operations.
std::string transformFailure(std::string_view input, const JSONValue::Array &operations = {},
                             std::optional<Format> in = std::nullopt) {
    return toolFailure([&] { (void)transformed(input, operations, in); });
}

// The JSON the call writes, parsed, so that layout does not matter.
JSONValue asJSON(std::string_view input, const JSONValue::Array &operations = {}) {
    const auto text = transformed(input, operations, std::nullopt, Format::json);
    const auto parsed = JSONValue::parse(text);
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // cannot stand in a function that returns one. After a parse failure the default value below
    // goes to the caller's comparison.
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(JSONValue());
}

// Zero times gives an empty string, which grid relies on for a single column.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A header of `columns` fields and `rows` records of ones.
std::string grid(std::size_t columns, std::size_t rows) {
    const std::string line = repeated("1,", columns - 1) + "1\n";
    return line + repeated(line, rows);
}

TEST(DataTransformTool, RunsThroughTheRegistryWithItsSchema) {
    const auto tool = std::make_shared<const DataTransformTool>();
    EXPECT_EQ(tool->name(), "data_transform");
    EXPECT_EQ(tool->risk(), ToolRisk::safe);
    EXPECT_EQ(tool->timeout(), 30.0);
    EXPECT_TRUE(tool->isIdempotent());
    const auto output = callThroughRegistry(
        tool,
        JSONValue::object(
            {{"input", "name;qty\npear;2\napple;10\nfig;1"},
             {"delimiter", ";"},
             {"operations",
              JSONValue::array(
                  {JSONValue::object(
                       {{"op", "filter"}, {"column", "qty"}, {"operator", ">"}, {"value", 1}}),
                   JSONValue::object({{"op", "sort"},
                                      {"by", JSONValue::array({"qty"})},
                                      {"descending", true}})})}}));
    // The filter drops fig, whose 1 is not above 1. Apple comes before pear because 10 and 2
    // compare as numbers; as text, descending order would put 2 first. The delimiter of the input
    // is kept, and no line break follows the last record.
    EXPECT_EQ(output.text, "name;qty\r\napple;10\r\npear;2");
    EXPECT_FALSE(output.isError);
    EXPECT_FALSE(output.truncated);

    // The schema bounds what the registry lets through; the tool itself is lenient.
    EXPECT_THROW(callThroughRegistry(
                     tool, JSONValue::object({{"input", "a\n1"},
                                              {"operations", JSONValue::array({JSONValue::object(
                                                                 {{"op", "head"}, {"n", -1}})})}})),
                 ToolError);
    // Called directly, past the schema, the tool splits at the first character of the delimiter
    // and takes operations that are not a list as none. The one record 1|2 then gives the numbers
    // 1 and 2.
    const auto lenient = tool->run(JSONValue::object({{"input", "a|b\n1|2"},
                                                      {"delimiter", "|ignored"},
                                                      {"input_format", "CSV"},
                                                      {"output_format", "json"},
                                                      {"operations", "not a list"}}),
                                   ToolContext{{}, "call-1", 100}, {});
    EXPECT_EQ(JSONValue::parse(lenient.text),
              JSONValue::array({JSONValue::object({{"a", 1}, {"b", 2}})}));
}

TEST(DataTransform, EmptyAndBlankInputs) {
    const DataTransformTool tool;
    // A missing input argument fails with the same message as an empty text.
    EXPECT_EQ(toolFailure([&] {
                  (void)tool.run(JSONValue::object({}), ToolContext{{}, "call-1", 100}, {});
              }),
              "The CSV is empty.");
    EXPECT_EQ(transformFailure(""), "The CSV is empty.");
    // Blank lines are not records, so nothing is left to serve as a header.
    EXPECT_EQ(transformFailure("\n\r\n\n"), "The CSV is empty.");
    // A line of spaces is a record with one field. Trimming leaves that header name empty, and it
    // is then named after its position.
    EXPECT_EQ(transformed("   "), "column_1");
    EXPECT_EQ(transformed("a,b\r\n"), "a,b");
    // A header alone is a valid table without rows: CSV output keeps the header, JSON output is an
    // empty array.
    EXPECT_EQ(transformed("a,b", {}, std::nullopt, Format::json), "[]");
}

TEST(DataTransform, CellsBecomeNumbersOnlyInPlainDecimalForm) {
    // A comma-decimal locale changes neither reading nor writing.
    const testing::CommaDecimalLocale locale;
    // A double carries 15 to 17 significant digits, so 25 ones would lose digits as a number. The
    // cell stays text instead.
    const std::string digits25(25, '1');
    // The cells that stay text are those where a number would change what was written: leading
    // zeros, a plus sign, a leading space, too many digits, and 1e999, which overflows a double.
    // The word true stays text as well.
    EXPECT_EQ(asJSON("v\n1.50\n1e3\n-0\n0.5E-2\n007\n+1\n 42\n" + digits25 + "\n1e999\ntrue\n"),
              JSONValue::array(
                  {JSONValue::object({{"v", 1.5}}), JSONValue::object({{"v", 1000}}),
                   JSONValue::object({{"v", 0}}), JSONValue::object({{"v", 0.005}}),
                   JSONValue::object({{"v", "007"}}), JSONValue::object({{"v", "+1"}}),
                   JSONValue::object({{"v", " 42"}}), JSONValue::object({{"v", digits25}}),
                   JSONValue::object({{"v", "1e999"}}), JSONValue::object({{"v", "true"}})}));
    // Numbers are written anew, not copied, so 1.50 becomes 1.5 and 1e3 becomes 1000. The results
    // match printf's %.15g: 123456789012345 has 15 digits and is written out, while 1e15 would
    // need 16 and gets an exponent.
    EXPECT_EQ(transformed("v\n1.50\n1e3\n-0\n0.1\n1e15\n123456789012345\n"),
              "v\r\n1.5\r\n1000\r\n0\r\n0.1\r\n1e+15\r\n123456789012345");
}

TEST(DataTransform, ReadsRecordsFieldByField) {
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::vector<std::string>> records;
    };
    // A quote has meaning at the start of a field; further in, it is plain text. Two quotes alone
    // on a line therefore make a record with one empty field, whereas an empty line makes no
    // record.
    const Case cases[] = {
        {"empty line skipped", "a\n\nb\n", {{"a"}, {"b"}}},
        {"two quotes are one empty field", "a\n\"\"\nb", {{"a"}, {""}, {"b"}}},
        {"trailing delimiter", "a,b,\nc", {{"a", "b", ""}, {"c"}}},
        {"quoted delimiter, quote and CR LF",
         "\"x,y\",\"say \"\"hi\"\"\",\"1\r\n2\"\r\nz",
         {{"x,y", "say \"hi\"", "1\r\n2"}, {"z"}}},
        {"quote inside an unquoted field", "a\"b\"", {{"a\"b\""}}},
        {"spaces kept", " a , b ", {{" a ", " b "}}},
        {"byte-order mark dropped", "\xEF\xBB\xBFid\n1", {{"id"}, {"1"}}},
        {"lone CR breaks a line", "a\rb", {{"a"}, {"b"}}},
        {"multi-byte delimiter", "a\u00a7b", {{"a", "b"}}},
    };
    for (const auto &c : cases) {
        // The section sign takes two bytes in UTF-8, so its case fails if the reader compares
        // single bytes. The other inputs lack the sign and use the comma.
        const std::string delimiter = c.input.find("\u00a7") != std::string::npos ? "\u00a7" : ",";
        EXPECT_EQ(CSV::parse(c.input, delimiter, 10), c.records) << c.name;
    }
}

TEST(DataTransform, MalformedCSVNamesTheLine) {
    struct Case {
        const char *input;
        const char *message;
    };
    const Case cases[] = {
        {"a,b\n\"x\ny\"z,1",
         "CSV error on line 3: unexpected \u201cz\u201d after a closing quote. Quotes inside a "
         "quoted field must be doubled."},
        {"\"a\"\u00e9",
         "CSV error on line 1: unexpected \u201c\u00e9\u201d after a closing quote. Quotes "
         "inside a quoted field must be doubled."},
        {"a\n\n\"open\nstill",
         "CSV error: a quoted field that starts on or before line 4 is never closed."},
        {"a,b\n1,2\n1,2,3", "CSV record 3 has 3 fields but the header has 2."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(transformFailure(c.input), c.message) << c.input;
    }
    // Records with fewer fields end in nulls.
    EXPECT_EQ(asJSON("a,b,c\n1"),
              JSONValue::array({JSONValue::object({{"a", 1}, {"b", nullptr}, {"c", nullptr}})}));
}

TEST(DataTransform, HeaderNamesAreTrimmedNumberedAndMadeUnique) {
    struct Case {
        const char *header;
        const char *names;
    };
    // In a,a_2,a the last name cannot become a_2, which is taken, and moves on to a_3. The last
    // case writes the same accented letter as one code point and as a letter with a combining
    // mark; they count as equal, so the second gets a number.
    const Case cases[] = {
        {"a,a,a", "a,a_2,a_3"},
        {"a,a_2,a", "a,a_2,a_3"},
        {" x\t, ,y", "x,column_2,y"},
        {"\u00e9,e\u0301", "\u00e9,e\u0301_2"},
    };
    for (const auto &c : cases) {
        // The expected names go through the same reader, which works because names that are
        // already trimmed and unique pass unchanged.
        EXPECT_EQ(DataTransform::tableFromCSV(c.header, ",").columns,
                  DataTransform::tableFromCSV(c.names, ",").columns)
            << c.header;
    }
}

TEST(DataTransform, InputLimitsHoldAtTheirEdges) {
    struct Case {
        const char *name;
        std::string input;
        const char *message; // empty: accepted
    };
    // The header counts neither as a row nor towards the cells: 400 columns by 1000 rows is
    // exactly 400000, and one more row makes 400400. In the byte cases the header and its line
    // break take 2 bytes, so 999998 more reach the limit.
    const Case cases[] = {
        {"10000 rows", grid(1, 10'000), ""},
        {"10001 rows", grid(1, 10'001), "The CSV has more than 10000 rows; reduce the input."},
        {"500 columns", grid(500, 1), ""},
        {"501 columns", grid(501, 1), "The CSV has 501 columns; the limit is 500."},
        {"400000 cells", grid(400, 1000), ""},
        {"400400 cells", grid(400, 1001),
         "The CSV has 400 columns and 1001 rows, more than 400000 cells; reduce the input."},
        {"1000000 bytes", "a\n" + std::string(999'998, 'x'), ""},
        {"1000001 bytes", "a\n" + std::string(999'999, 'x'),
         "The input is 1000001 bytes; the limit is 1000000. Reduce it or work on a part of it."},
    };
    for (const auto &c : cases) {
        if (*c.message) {
            EXPECT_EQ(transformFailure(c.input), c.message) << c.name;
        } else {
            EXPECT_NO_THROW((void)transformed(c.input)) << c.name;
        }
    }
    // The operation is valid by itself, so the refusal can only concern the count. The parentheses
    // matter: braces would list two elements, the number 17 and the object.
    const JSONValue::Array seventeen(17, JSONValue::object({{"op", "head"}, {"n", 1}}));
    EXPECT_EQ(transformFailure("a\n1", seventeen),
              "At most 16 operations are allowed in one call.");
    EXPECT_NO_THROW((void)transformed("a\n1", JSONValue::Array(16, seventeen.front())));
    // The size comes first.
    EXPECT_EQ(transformFailure(std::string(1'000'001, '['), seventeen),
              "The input is 1000001 bytes; the limit is 1000000. Reduce it or work on a part of "
              "it.");
}

TEST(DataTransform, DetectsJSONOnlyWhenItParses) {
    struct Case {
        const char *input;
        Format format;
    };
    // Parsing is not enough: a quoted string is valid JSON but neither array nor object, so it
    // counts as CSV. The em space before [1] is not JSON white space, so that text does not parse.
    const Case cases[] = {
        {"[1, 2]", Format::json}, {" \n {\"a\": 1}", Format::json},
        {"[1, 2", Format::csv},   {"a,b", Format::csv},
        {"", Format::csv},        {"\u2003[1]", Format::csv},
        {"\"x\"", Format::csv},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DataTransform::detect(c.input), c.format) << c.input;
    }
    // Read as a CSV header of two names, the second trimmed.
    EXPECT_EQ(transformed("[1, 2"), "[1,2");
    // Naming the format turns off the fallback: the text just read as a CSV header now fails.
    EXPECT_EQ(transformFailure("[1, 2", {}, Format::json), "The input is not valid JSON.");
    // Nested past the reader's depth limit.
    const std::string deep =
        repeated("[", JSONValue::maxParseDepth + 2) + repeated("]", JSONValue::maxParseDepth + 2);
    EXPECT_EQ(transformFailure(deep, {}, Format::json), "The input is not valid JSON.");
}

TEST(DataTransform, LiftsArraysOfObjectsAndOfScalars) {
    const auto lifted = DataTransform::lift(*JSONValue::parse(R"([{"b":1,"a":2},{"c":3}])"));
    ASSERT_TRUE(std::holds_alternative<DataTransform::Table>(lifted));
    // The columns gather the keys of both objects. A key that an object lacks becomes null, which
    // CSV shows as an empty field and JSON as an explicit null.
    EXPECT_EQ(std::get<DataTransform::Table>(lifted).columns,
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(transformed(R"([{"b":1,"a":2},{"c":3}])", {}, std::nullopt, Format::csv),
              "a,b,c\r\n2,1,\r\n,,3");
    EXPECT_EQ(JSONValue::parse(transformed(R"([{"b":1,"a":2},{"c":3}])")),
              JSONValue::parse(R"([{"a":2,"b":1,"c":null},{"a":null,"b":null,"c":3}])"));
    // Scalars go into a single column named value. The text ends in a line break because the last
    // record is the null, written as an empty field after the separator.
    EXPECT_EQ(transformed(R"([1,"x",null])", {}, std::nullopt, Format::csv), "value\r\n1\r\nx\r\n");

    struct Case {
        const char *name;
        std::string input;
    };
    // Past the row or column limit a JSON array is left as it is, whereas CSV input of that size
    // fails.
    const Case staysJSON[] = {
        {"nested array", "[1,[2]]"},
        {"objects and scalars", R"([{"a":1},2])"},
        {"empty array", "[]"},
        {"10001 objects", "[" + repeated("{\"a\":1},", 10'000) + "{\"a\":1}]"},
        {"501 keys",
         [] {
             std::string object = "[{";
             // Runs from k0 to k500, which is 501 keys, one past the limit.
             for (int i = 0; i <= 500; ++i) {
                 object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
             }
             return object + "}]";
         }()},
    };
    for (const auto &c : staysJSON) {
        const auto value = *JSONValue::parse(c.input);
        // The expected state holds the JSON alternative, so a table fails the comparison whatever
        // its content.
        EXPECT_EQ(DataTransform::lift(value), DataTransform::State(value)) << c.name;
    }
    // A value that is not a table is written as pretty JSON whatever format is asked for.
    EXPECT_EQ(transformed("{\"a\": [1]}", {}, std::nullopt, Format::csv),
              JSONValue::parse("{\"a\":[1]}")->serialized(true));
}

TEST(DataTransform, JSONIsPrettyUpToFiftyRows) {
    // Each record holds a number, a text with quotes and an empty field, so the JSON has a number,
    // escapes and a null.
    const auto rows = [](std::size_t count) {
        return "n,s,t\n" + repeated("1,\"say \"\"x\"\"\",\n", count);
    };
    for (const std::size_t count : {50U, 51U}) {
        const auto table = DataTransform::tableFromCSV(rows(count), ",");
        EXPECT_EQ(transformed(rows(count), {}, std::nullopt, Format::json),
                  DataTransform::json(table).serialized(count <= 50))
            << count;
    }
}

TEST(DataTransform, WritesFieldsQuotedOnlyWhenNeeded) {
    struct Case {
        const char *field;
        const char *delimiter;
        const char *written;
    };
    // A space at either end forces quotes, one in the middle does not. A comma needs them just
    // when it is the delimiter, and an empty field stays bare.
    const Case cases[] = {
        {" lead", ",", "\" lead\""},   {"trail ", ",", "\"trail \""},
        {"a,b", ",", "\"a,b\""},       {"a,b", ";", "a,b"},
        {"a;b", ";", "\"a;b\""},       {"say \"x\"", ",", "\"say \"\"x\"\"\""},
        {"1\r\n2", ",", "\"1\r\n2\""}, {"", ",", ""},
        {"in side", ",", "in side"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CSV::escape(c.field, c.delimiter), c.written) << c.field;
    }
    EXPECT_EQ(CSV::write({{"a", "b"}, {"1", ""}}, ","), "a,b\r\n1,");
    EXPECT_EQ(CSV::write({{"a"}}, ","), "a");
    // An empty delimiter stands for the comma, in reading and writing.
    EXPECT_EQ(CSV::write({{"a,b", "c"}}, ""), "\"a,b\",c");
    EXPECT_EQ(CSV::parse("a,b", "", 1), (std::vector<std::vector<std::string>>{{"a", "b"}}));
    // Written cells read back unchanged.
    const std::string input = "x;y\r\n\" a\";\"b;c\"\r\n\"q\"\"\";\"1\r\n2\"";
    // Equality byte for byte works because the input already has the writer's form: CR LF between
    // records, none at the end, and quotes just where they are needed.
    EXPECT_EQ(transformed(input, {}, std::nullopt, std::nullopt, ";"), input);
    // An array inside a cell is written as compact JSON with its slash unescaped, and the CSV
    // layer then doubles the quotes.
    EXPECT_EQ(transformed(R"([{"a":[1,{"z":"/"}],"b":true}])", {}, std::nullopt, Format::csv),
              "a,b\r\n\"[1,{\"\"z\"\":\"\"/\"\"}]\",true");
}

TEST(DataTransform, OperationFailuresNameTheirPlace) {
    const auto head = JSONValue::object({{"op", "head"}, {"n", 5}});
    // Two valid operations come first, so the number shows that places are counted from one.
    EXPECT_EQ(transformFailure(
                  "name,qty\nx,1",
                  {head, head,
                   JSONValue::object(
                       {{"op", "filter"}, {"column", "price"}, {"operator", "=="}, {"value", 1}})}),
              "Operation 3 (filter): there is no column \u201cprice\u201d. Columns: name, qty.");
    // An operation name that is not a string is shown as a question mark, and so is an operation
    // that is not an object.
    EXPECT_EQ(transformFailure("a\n1", {JSONValue::object({{"op", 7}})}),
              "Operation 1 (?): unknown operation. Use select, rename, filter, sort, group_by, "
              "unique, head, tail or pointer.");
    EXPECT_EQ(transformFailure("a\n1", {JSONValue("head")}),
              "Operation 1 (?): unknown operation. Use select, rename, filter, sort, group_by, "
              "unique, head, tail or pointer.");
}

TEST(DataTransform, InvalidUTF8IsRepairedNotLost) {
    // The byte FF never occurs in UTF-8 and becomes one replacement character, with its neighbours
    // kept. The y also ends the hex escape in the literal; a letter from a to f would be read as
    // part of it.
    EXPECT_EQ(transformed("a\nx\xFFy"), "a\r\nx\uFFFDy");
    EXPECT_EQ(asJSON("a\nx\xFFy"), JSONValue::array({JSONValue::object({{"a", "x\uFFFDy"}})}));
}

} // namespace dataTransformTests
} // namespace
} // namespace zorva::agents
