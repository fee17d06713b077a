/*
 * Exercises the table operations behind the data tool: filter, sort, select, rename, group_by,
 * unique, head, tail and pointer. Most cases hand CSV or JSON text and a list of operations to
 * DataTransform::run, which detects the input format and passes the value from one operation to
 * the next. Small helpers parse the output, pick one column, or strip the pipeline's prefix from
 * an error. Number recognition, comparison and pointer lookup are also called directly, because
 * filter, sort and the aggregates depend on the same rules. Messages are compared word for word.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/DataTransform.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace dataTransformOperationsTests {

using core::JSONValue;
using DataTransform::Format;
using testing::toolFailure;

// Text that is not JSON fails the test and yields null, so the comparison that follows still runs.
JSONValue parsed(std::string_view text) {
    const auto value = JSONValue::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JSONValue());
}

JSONValue op(std::initializer_list<std::pair<std::string_view, JSONValue>> members) {
    return JSONValue::object(members);
}

// The JSON result of the operations on the input (CSV or JSON, detected).
JSONValue result(std::string_view input, const JSONValue::Array &operations) {
    // Parsing the output again compares values, so spacing in the JSON text does not matter.
    return parsed(DataTransform::run(input, std::nullopt, operations, Format::json, ","));
}

// The message of the single operation's failure, without the pipeline's prefix.
std::string operationFailure(std::string_view input, const JSONValue &operation) {
    const auto message = toolFailure(
        [&] { (void)DataTransform::run(input, std::nullopt, {operation}, Format::json, ","); });
    // The prefix has the form "Operation 2 (select): ", so the text after the first "): " is the
    // operation's own message. A message without it is returned whole.
    const auto start = message.find("): ");
    return start == std::string::npos ? message : message.substr(start + 3);
}

// The values of one member across the result's rows, null where absent.
JSONValue column(const JSONValue &rows, std::string_view name) {
    JSONValue::Array out;
    // Expects an array; a result of another shape has no array to dereference.
    for (const auto &row : *rows.arrayValue()) {
        const auto *value = row[name];
        out.push_back(value ? *value : JSONValue());
    }
    return out;
}

JSONValue filter(const char *op, JSONValue value) {
    return JSONValue::object(
        {{"op", "filter"}, {"column", "v"}, {"operator", op}, {"value", std::move(value)}});
}

// The id column names the rows in the expected lists. Row 9 holds null and row 10 lacks the
// column; rows 12 and 13 hold é in its two Unicode forms, as e plus a combining accent and as one
// character.
const char *const mixed = R"([{"v":1,"id":1},{"v":1.0,"id":2},{"v":"1","id":3},{"v":" 1 ","id":4},
    {"v":"1e0","id":5},{"v":"abc","id":6},{"v":"ABC","id":7},{"v":"Zoë Smith","id":8},
    {"v":null,"id":9},{"id":10},{"v":2,"id":11},{"v":"e\u0301","id":12},{"v":"é","id":13}])";

TEST(DataTransformOperations, FilterMatchesNumbersTextsAndNulls) {
    const testing::CommaDecimalLocale locale;
    struct Case {
        const char *name;
        JSONValue operation;
        JSONValue ids;
    };
    // Equality compares by number where both sides are numeric, so 1 matches 1.0, "1", " 1 " and
    // "1e0", and otherwise by exact case. Nulls pass != 1 but none of the order tests. Texts such
    // as abc come after numbers, which is why > 1 returns rows 6, 7 and 8. Only contains ignores
    // case and accents: zoe finds Zoë Smith. An empty or null search text matches nothing.
    const Case cases[] = {
        {"== 1", filter("==", 1), JSONValue::array({1, 2, 3, 4, 5})},
        {"== \"1\"", filter("==", "1"), JSONValue::array({1, 2, 3, 4, 5})},
        {"== abc", filter("==", "abc"), JSONValue::array({6})},
        {"== é, equivalent forms", filter("==", "\u00e9"), JSONValue::array({12, 13})},
        {"== null", filter("==", nullptr), JSONValue::array({9, 10})},
        {"!= null", filter("!=", nullptr), JSONValue::array({1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13})},
        {"!= 1", filter("!=", 1), JSONValue::array({6, 7, 8, 9, 10, 11, 12, 13})},
        {"< null", filter("<", nullptr), JSONValue::array({})},
        {"contains zoe", filter("contains", "zoe"), JSONValue::array({8})},
        {"contains ABC", filter("contains", "ABC"), JSONValue::array({6, 7})},
        {"contains e", filter("contains", "E"), JSONValue::array({5, 8, 12, 13})},
        {"contains empty", filter("contains", ""), JSONValue::array({})},
        {"contains null", filter("contains", nullptr), JSONValue::array({})},
        {"> 1", filter(">", 1), JSONValue::array({6, 7, 8, 11, 12, 13})},
        {"<= 1", filter("<=", 1), JSONValue::array({1, 2, 3, 4, 5})},
        {">= 2", filter(">=", 2), JSONValue::array({6, 7, 8, 11, 12, 13})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(column(result(mixed, {c.operation}), "id"), c.ids) << c.name;
    }
}

TEST(DataTransformOperations, FilterArgumentsAreCheckedInOrder) {
    struct Case {
        JSONValue operation;
        const char *message;
    };
    // Each failing row clears the checks before it: a column given as text, a column that exists,
    // an operator, a value, and last a known operator. An unknown operator is quoted with at most
    // 12 characters, which turns equals-or-more into equals-or-mo. For JSON input the columns are
    // listed by name, id before v.
    const Case cases[] = {
        {op({{"op", "filter"}, {"operator", "=="}, {"value", 1}}),
         "\u201ccolumn\u201d is required."},
        {op({{"op", "filter"}, {"column", 3}}), "\u201ccolumn\u201d is required."},
        {op({{"op", "filter"}, {"column", "w"}}),
         "there is no column \u201cw\u201d. Columns: id, v."},
        {op({{"op", "filter"}, {"column", "v"}, {"value", 1}}),
         "\u201coperator\u201d is required (==, !=, <, <=, >, >=, contains)."},
        {op({{"op", "filter"}, {"column", "v"}, {"operator", "=="}}),
         "\u201cvalue\u201d is required."},
        {filter("equals-or-more", 1),
         "unknown operator \u201cequals-or-mo\u201d. Use ==, !=, <, <=, >, >= or contains."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(operationFailure(mixed, c.operation), c.message) << c.operation.serialized();
    }
    // An unknown operator is found on the first row, so a table without rows passes.
    EXPECT_EQ(DataTransform::run("v\n", std::nullopt, {filter("~", 1)}, std::nullopt, ","), "v");
}

TEST(DataTransformOperations, NumbersComeFromNumbersAndShortNumericTexts) {
    // Number parsing must not follow the locale: 1.5 stays a number and 1,5 stays a text.
    const testing::CommaDecimalLocale locale;
    struct Case {
        JSONValue value;
        std::optional<double> number;
    };
    // Leading spaces and tabs are allowed, line breaks are not. Texts count only up to 32
    // characters including blanks: 31 spaces and a 7 pass, 32 spaces and a 7 do not. Infinite,
    // undefined and overflowing values are refused, as otherwise sums and ordering would carry
    // them on. Hexadecimal is accepted, so 0x10 is 16.
    const Case cases[] = {
        {2.5, 2.5},
        {"1.5", 1.5},
        {" \t-3 ", -3},
        {"0x10", 16},
        {"1e0", 1},
        {"1,5", std::nullopt},
        {"\n1", std::nullopt},
        {"1\n", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {std::string(31, ' ') + "7", 7},
        {std::string(32, ' ') + "7", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DataTransform::numeric(c.value), c.number) << c.value.serialized();
    }
}

TEST(DataTransformOperations, CompareOrdersNullsLastNumbersByValueTextsByScalars) {
    struct Case {
        JSONValue a;
        JSONValue b;
        int order;
    };
    // Two numeric sides compare by value, so "9" comes before "10". As soon as one side is not
    // numeric both compare as texts, by Unicode scalar: B before a, and z before é. Booleans and
    // arrays take part through their JSON text, which makes true equal to "true" and [1] equal to
    // "[1]". The two forms of é are equal.
    const Case cases[] = {
        {nullptr, nullptr, 0},
        {nullptr, 1, 1},
        {1, nullptr, -1},
        {"9", "10", -1},
        {10, "abc", -1},
        {"10", 9, 1},
        {"b", "a", 1},
        {"B", "a", -1},
        {"\u00e9", "e\u0301", 0},
        {1, 1.0, 0},
        {true, "true", 0},
        {"z", "\u00e9", -1},
        {JSONValue::array({1}), "[1]", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DataTransform::compare(c.a, c.b), c.order)
            << c.a.serialized() << " " << c.b.serialized();
    }
}

TEST(DataTransformOperations, SortIsStableWithNullsLastAscending) {
    // Holds a tie (9 in rows 2 and 6), a text, a null and a missing cell, so one input shows
    // stability and the place of nulls.
    const char *input = R"([{"v":10,"id":1},{"v":9,"id":2},{"v":"abc","id":3},{"v":null,"id":4},
        {"id":5},{"v":9,"id":6}])";
    const auto ascending = op({{"op", "sort"}, {"by", JSONValue::array({"v"})}});
    auto descending = ascending;
    descending.set("descending", true);
    // Only the boolean true reverses the order; the text "true" leaves it ascending.
    auto notTrue = ascending;
    notTrue.set("descending", "true");
    EXPECT_EQ(column(result(input, {ascending}), "id"), JSONValue::array({2, 6, 1, 3, 4, 5}));
    // Nulls move to the front, but equal rows keep their input order: 4 before 5, and 2 before 6.
    EXPECT_EQ(column(result(input, {descending}), "id"), JSONValue::array({4, 5, 3, 1, 2, 6}));
    EXPECT_EQ(column(result(input, {notTrue}), "id"), JSONValue::array({2, 6, 1, 3, 4, 5}));

    // Ties on the first key fall to the next.
    const auto twoKeys = op({{"op", "sort"}, {"by", JSONValue::array({"g", "n"})}});
    // Both a rows have n = 3 and keep their input order, 2 then 4; the b rows follow by n, 3 then
    // 1.
    EXPECT_EQ(column(result("g,n,id\nb,2,1\na,3,2\nb,1,3\na,3,4", {twoKeys}), "id"),
              JSONValue::array({2, 4, 3, 1}));

    // Mixed numbers and texts need not order transitively; every row still comes back once.
    const auto cycle = result("v\n9\n10\n1a\n10\n9", {ascending});
    EXPECT_EQ(cycle.arrayValue()->size(), 5U);

    EXPECT_EQ(operationFailure(input, op({{"op", "sort"}})),
              "\u201cby\u201d must list at least one column.");
    // The number in the list is not what gets reported; the repeated text v is.
    EXPECT_EQ(
        operationFailure(input, op({{"op", "sort"}, {"by", JSONValue::array({"v", 1, "v"})}})),
        "the column \u201cv\u201d is listed twice in \u201cby\u201d.");
}

TEST(DataTransformOperations, SelectRenameAndTheirColumnChecks) {
    const char *input = "a,b,c\n1,2,3";
    // Columns come out in the order asked for, not in that of the input. Without a chosen output
    // format CSV stays CSV, with CRLF between lines and none at the end.
    EXPECT_EQ(
        DataTransform::run(input, std::nullopt,
                           {op({{"op", "select"}, {"columns", JSONValue::array({"c", "a"})}})},
                           std::nullopt, ","),
        "c,a\r\n3,1");
    struct Case {
        const char *name;
        JSONValue mapping;
        std::string outcome; // the columns, or the failure
    };
    // Renames run one after another on the current names: a becomes x, then x becomes y, so the
    // header ends as y,b,c. A new name is refused if another column has it, but a column may be
    // renamed to itself.
    const Case cases[] = {
        {"applied in key order", parsed(R"({"a": "x", "x": "y"})"), "y,b,c"},
        {"own name", parsed(R"({"a": "a"})"), "a,b,c"},
        {"taken", parsed(R"({"a": "b"})"), "a column named \u201cb\u201d already exists."},
        {"empty new name", parsed(R"({"a": ""})"),
         "the new name for \u201ca\u201d must be a non-empty string."},
        {"no such old name", parsed(R"({"q": "r"})"),
         "there is no column \u201cq\u201d. Columns: a, b, c."},
        {"empty mapping", parsed("{}"),
         "\u201cmapping\u201d must be an object such as {\"old\": \"new\"}."},
        {"not an object", "a", "\u201cmapping\u201d must be an object such as {\"old\": \"new\"}."},
    };
    for (const auto &c : cases) {
        const auto operation = op({{"op", "rename"}, {"mapping", c.mapping}});
        // One table covers both outcomes. On success the header up to the first CR is compared; on
        // a ToolError the operation runs again through the helper that removes the prefix.
        try {
            const auto out =
                DataTransform::run(input, std::nullopt, {operation}, std::nullopt, ",");
            EXPECT_EQ(out.substr(0, out.find('\r')), c.outcome) << c.name;
        } catch (const ToolError &error) {
            EXPECT_EQ(operationFailure(input, operation), c.outcome) << c.name;
        }
    }
    // The rename example of a single column x.
    EXPECT_EQ(
        DataTransform::run("x\n1", std::nullopt,
                           {op({{"op", "rename"}, {"mapping", parsed(R"({"x":"y","y":"z"})")}})},
                           std::nullopt, ","),
        "z\r\n1");
    // Entries that are not texts do not count as columns, so a list of numbers is treated as
    // empty.
    EXPECT_EQ(
        operationFailure(input, op({{"op", "select"}, {"columns", JSONValue::array({1, 2})}})),
        "\u201ccolumns\u201d must list at least one column.");

    // Long names are cut in the message, and at most 40 columns are listed.
    std::string wide;
    // Builds 45 columns, c0 to c44, of which the message may show c0 to c39.
    for (int i = 0; i < 45; ++i) {
        wide += (i ? ",c" : "c") + std::to_string(i);
    }
    std::string listed;
    for (int i = 0; i < 40; ++i) {
        listed += (i ? ", c" : "c") + std::to_string(i);
    }
    EXPECT_EQ(
        operationFailure(wide + "\n", op({{"op", "select"},
                                          {"columns", JSONValue::array({std::string(70, 'q')})}})),
        "there is no column \u201c" + std::string(60, 'q') + "\u201d. Columns: " + listed + ".");
}

TEST(DataTransformOperations, UniqueHeadAndTail) {
    const char *input = R"([{"a":1,"b":"x"},{"a":1,"b":"x"},{"a":"1","b":"x"},{"a":1.0,"b":"y"}])";
    // Numbers are equal by value, 1 and 1.0, but the number 1 and the text "1" stay distinct,
    // unlike in filter. The first row of each set of equals is kept.
    EXPECT_EQ(result(input, {op({{"op", "unique"}})}),
              parsed(R"([{"a":1,"b":"x"},{"a":"1","b":"x"},{"a":1,"b":"y"}])"));
    // With columns given only those decide, so the last row goes too although its b differs.
    EXPECT_EQ(
        column(result(input, {op({{"op", "unique"}, {"columns", JSONValue::array({"a"})}})}), "a"),
        JSONValue::array({1, "1"}));

    struct Case {
        const char *op;
        JSONValue n;
        std::size_t rows;
    };
    // Asking for more rows than the table has returns them all, even for 1e15.
    const Case cases[] = {
        {"head", 0, 0}, {"head", 2, 2}, {"tail", 3, 3}, {"tail", 9, 4}, {"head", 1e15, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(result(input, {op({{"op", c.op}, {"n", c.n}})}).arrayValue()->size(), c.rows)
            << c.op << c.n.serialized();
    }
    EXPECT_EQ(column(result(input, {op({{"op", "tail"}, {"n", 1}})}), "b"),
              JSONValue::array({"y"}));
    // Taking no rows still leaves the CSV header, so the columns survive.
    EXPECT_EQ(DataTransform::run("a,b\n1,2", std::nullopt, {op({{"op", "head"}, {"n", 0}})},
                                 std::nullopt, ","),
              "a,b");
    for (const auto &bad : {JSONValue("2"), JSONValue(1.5), JSONValue(-1), JSONValue()}) {
        auto operation = op({{"op", "head"}});
        // Null stands for leaving n out altogether, which gives the same message as a wrong value.
        if (!bad.isNull()) {
            operation.set("n", bad);
        }
        EXPECT_EQ(operationFailure(input, operation),
                  "\u201cn\u201d must be a whole number, zero or more.")
            << bad.serialized();
    }
}

TEST(DataTransformOperations, GroupByAggregates) {
    // The empty price of the second south row is read as null, and the quoted 1,234 is a text
    // because of its comma.
    const char *sales = "region,price,item\nnorth,10,a\nsouth,9,b\nnorth,abc,c\nsouth,,d\nnorth,"
                        "\"1,234\",e";
    // Passing null for either list behaves like leaving it out: one group for the whole table, or
    // a plain count.
    const auto groupBy = [](JSONValue by, JSONValue aggregates) {
        return op(
            {{"op", "group_by"}, {"by", std::move(by)}, {"aggregates", std::move(aggregates)}});
    };
    const auto aggregate = [](const char *function, const char *column) {
        return JSONValue::object({{"function", function}, {"column", column}});
    };
    // Sum and mean use numeric cells only, so north gives 10 for both. Its minimum is the text
    // 1,234, since the comma sorts before the 0 of 10. With a column, count skips nulls (south has
    // 1); without one it counts rows (south has 2). Output names are function_column unless "as"
    // is given, and an empty "as" is used as it stands.
    EXPECT_EQ(
        result(
            sales,
            {groupBy(
                JSONValue::array({"region"}),
                JSONValue::array(
                    {aggregate("sum", "price"), aggregate("mean", "price"),
                     aggregate("min", "price"), aggregate("max", "price"),
                     aggregate("count", "price"), JSONValue::object({{"function", "count"}}),
                     JSONValue::object({{"function", "max"}, {"column", "item"}, {"as", ""}})}))}),
        parsed(R"([
            {"region":"north","sum_price":10,"mean_price":10,"min_price":"1,234","max_price":"abc",
             "count_price":3,"count":3,"":"e"},
            {"region":"south","sum_price":9,"mean_price":9,"min_price":9,"max_price":9,
             "count_price":1,"count":2,"":"d"}])"));
    // The text 1,234 is no number, and orders before 10 as a text.
    // sum over 1,234 (text), 2 and abc is 2; mean without numeric cells is null.
    EXPECT_EQ(result("p\n\"1,234\"\n2\nabc",
                     {groupBy(JSONValue::array({}), JSONValue::array({aggregate("sum", "p")}))}),
              parsed(R"([{"sum_p":2}])"));
    // With no numeric cell the sum is 0, but a mean would divide by zero cells and is null.
    EXPECT_EQ(result("p\nx\ny",
                     {groupBy(JSONValue::array({}),
                              JSONValue::array({aggregate("mean", "p"), aggregate("sum", "p")}))}),
              parsed(R"([{"mean_p":null,"sum_p":0}])"));
    // min over 10, 9 and abc is 9, max abc; among equal cells the first wins.
    EXPECT_EQ(result(R"([{"p":10},{"p":9},{"p":"abc"},{"p":"9"}])",
                     {groupBy(JSONValue(),
                              JSONValue::array({aggregate("min", "p"), aggregate("max", "p")}))}),
              parsed(R"([{"min_p":9,"max_p":"abc"}])"));

    // Without anything: one group counting every row; no rows, no group.
    EXPECT_EQ(result("a\n1\n2\n3\n4\n5", {op({{"op", "group_by"}})}), parsed(R"([{"count":5}])"));
    // With no rows there is no group, yet the output column is still there.
    EXPECT_EQ(
        DataTransform::run("a\n", std::nullopt, {op({{"op", "group_by"}})}, std::nullopt, ","),
        "count");
    // Missing and null cells form one group.
    EXPECT_EQ(result(R"([{"g":null},{"h":1},{"g":1}])",
                     {groupBy(JSONValue::array({"g"}), JSONValue::array({}))}),
              parsed(R"([{"g":null,"count":2},{"g":1,"count":1}])"));

    struct Case {
        JSONValue operation;
        std::string message;
    };
    // Grouping by a column called count collides with the count that is added when no aggregates
    // are given. Each price of 1e308 is a valid double, but their sum of 2e308 is beyond the
    // largest, about 1.8e308; the mean is refused as well.
    const Case cases[] = {
        {groupBy(JSONValue::array({"count"}), JSONValue()),
         "two output columns would have the same name; set \u201cas\u201d on the aggregates."},
        {groupBy(JSONValue(), JSONValue::array({aggregate("median", "x")})),
         "each aggregate needs \u201cfunction\u201d: count, sum, mean, min or max."},
        {groupBy(JSONValue(), JSONValue::array({"sum"})),
         "each aggregate needs \u201cfunction\u201d: count, sum, mean, min or max."},
        {groupBy(JSONValue(), JSONValue::array({JSONValue::object({{"function", "sum"}})})),
         "the aggregate \u201csum\u201d needs a \u201ccolumn\u201d."},
        {groupBy(JSONValue(), JSONValue::array({aggregate("sum", "nope")})),
         "there is no column \u201cnope\u201d. Columns: count, v."},
        {groupBy(JSONValue(), JSONValue::array({aggregate("sum", "v")})),
         "the sum of \u201cv\u201d is too large to represent."},
        {groupBy(JSONValue(), JSONValue::array({aggregate("mean", "v")})),
         "the mean of \u201cv\u201d is too large to represent."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(operationFailure("count,v\n1,1e308\n2,1e308", c.operation), c.message)
            << c.operation.serialized();
    }
}

TEST(DataTransformOperations, PointerFollowsTokens) {
    // The keys include a slash, a tilde and an empty name, which need escapes or an empty token to
    // be reached.
    const char *document = R"({"items":[{"name":"a"},{"name":"b"}],"a/b":1,"m~n":2,"":3,
        "n":{"deep":true}})";
    const auto value = parsed(document);
    struct Case {
        const char *path;
        JSONValue found;
    };
    // In a token ~1 stands for a slash and ~0 for a tilde, so /a~1b finds the key a/b. Array
    // indexes accept leading zeros and a sign: 01 and +1 are 1, and -0 is 0. An empty path returns
    // the whole document, while "/" looks up the empty key.
    const Case cases[] = {
        {"/items/01/name", "b"},
        {"/items/+1/name", "b"},
        {"/items/-0/name", "a"},
        {"/a~1b", 1},
        {"/m~0n", 2},
        {"/", 3},
        {"", value},
        {"/n/deep", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DataTransform::pointer(c.path, value), c.found) << c.path;
    }
    // On an array a lone "/" gives the array itself; deeper down an empty token is an error, as
    // /items/ shows below.
    EXPECT_EQ(DataTransform::pointer("/", parsed("[1]")), parsed("[1]"));

    struct Failure {
        const char *path;
        const char *message;
    };
    // An index too long for an integer is reported like one out of range, and "-" is not accepted
    // for the end of an array. Keys are listed in sorted order; the empty key comes first and
    // leaves nothing before the first comma.
    const Failure failures[] = {
        {"/items/-", "nothing at /items/-: the array has 2 item(s), indexed from 0."},
        {"/items/2", "nothing at /items/2: the array has 2 item(s), indexed from 0."},
        {"/items/", "nothing at /items/: the array has 2 item(s), indexed from 0."},
        {"/items/-1", "nothing at /items/-1: the array has 2 item(s), indexed from 0."},
        {"/items/99999999999999999999",
         "nothing at /items/99999999999999999999: the array has 2 item(s), indexed from 0."},
        {"/nope", "nothing at /nope: the object has the keys , a/b, items, m~n, n."},
        {"/n/deep/x", "nothing at /n/deep/x: the value before it is not an object or an array."},
        {"items", "a JSON pointer starts with \u201c/\u201d, for example /items/0/name."},
    };
    for (const auto &f : failures) {
        EXPECT_EQ(toolFailure([&] { (void)DataTransform::pointer(f.path, value); }), f.message)
            << f.path;
    }
    // Numbering 35 keys from 100 gives them equal length, so sorted order equals numeric order and
    // the 30 listed are k100 to k129.
    std::string many = "{";
    for (int i = 0; i < 35; ++i) {
        many += (i ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":1";
    }
    std::string keys;
    for (int i = 0; i < 30; ++i) {
        keys += (i ? ", k" : "k") + std::to_string(100 + i);
    }
    EXPECT_EQ(toolFailure([&] { (void)DataTransform::pointer("/x", parsed(many + "}")); }),
              "nothing at /x: the object has the keys " + keys + ".");
}

TEST(DataTransformOperations, PointerMovesBetweenTablesAndValues) {
    const char *document = R"({"items":[{"name":"b","n":2},{"name":"a","n":1}],"one":{"x":1}})";
    // The document itself is no table; the pointer makes the array of objects one, and the
    // operations after it see rows. Sorting by name puts a (n = 1) before b (n = 2).
    EXPECT_EQ(DataTransform::run(document, std::nullopt,
                                 {op({{"op", "pointer"}, {"path", "/items"}}),
                                  op({{"op", "sort"}, {"by", JSONValue::array({"name"})}}),
                                  op({{"op", "select"}, {"columns", JSONValue::array({"n"})}})},
                                 Format::csv, ","),
              "n\r\n1\r\n2");
    // Operations are numbered from 1 in messages, so the select after the pointer is operation 2.
    EXPECT_EQ(
        toolFailure([&] {
            (void)DataTransform::run(document, std::nullopt,
                                     {op({{"op", "pointer"}, {"path", "/one"}}),
                                      op({{"op", "select"}, {"columns", "x"}})},
                                     std::nullopt, ",");
        }),
        "Operation 2 (select): this operation needs rows (an array of objects or a CSV), but "
        "the current value is not a table. Use \u201cpointer\u201d to reach the array first.");
    // The check for a table comes before the check of the name, so the unknown "Sort" is not
    // mentioned here. On a CSV the same operation is reported as unknown, which also shows that
    // names are case-sensitive.
    EXPECT_EQ(operationFailure(document, op({{"op", "Sort"}})),
              "this operation needs rows (an array of objects or a CSV), but the current value is "
              "not a table. Use \u201cpointer\u201d to reach the array first.");
    // On a CSV the pointer sees the rows as objects.
    EXPECT_EQ(DataTransform::run("name,n\nx,1", std::nullopt,
                                 {op({{"op", "pointer"}, {"path", "/0/name"}})}, std::nullopt, ","),
              "\"x\"");
    EXPECT_EQ(operationFailure("a\n1", op({{"op", "pointer"}, {"path", 5}})),
              "\u201cpath\u201d is required, for example /items/0/name.");
    EXPECT_EQ(operationFailure("a\n1", op({{"op", "Sort"}})),
              "unknown operation. Use select, rename, filter, sort, group_by, unique, head, tail "
              "or pointer.");
}

} // namespace dataTransformOperationsTests
} // namespace
} // namespace zorva::agents
