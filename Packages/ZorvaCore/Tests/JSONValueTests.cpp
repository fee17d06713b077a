#include "ZorvaCore/Domain/JSONValue.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace zorva::core {
namespace {

using Object = JSONValue::Object;

TEST(JSONValue, SerialisesWithSortedKeysAndUnescapedSlash) {
    const auto value = JSONValue::object({{"b", 1}, {"a", "x/y"}});
    EXPECT_EQ(value.serialized(), R"({"a":"x/y","b":1})");
    EXPECT_EQ(JSONValue::array({}).serialized(), "[]");
    EXPECT_EQ(JSONValue(Object{}).serialized(), "{}");
    EXPECT_EQ(JSONValue("q\"\\\n\t\x01").serialized(), R"("q\"\\\n\t\u0001")");
    EXPECT_EQ(JSONValue("caf\xC3\xA9").serialized(), "\"caf\xC3\xA9\"");
}

TEST(JSONValue, NumberForms) {
    struct Case {
        double value;
        const char *text;
    };
    const double twoTo53 = 9007199254740992.0;
    const Case cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {twoTo53 - 1, "9007199254740991"},
        {-(twoTo53 - 1), "-9007199254740991"},
        {twoTo53, "9.007199254740992e+15"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
        {0.1, "0.1"},
        {1e-7, "1e-07"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JSONValue(c.value).serialized(), c.text) << c.text;
    }
    EXPECT_EQ(JSONValue::array({1, std::numeric_limits<double>::infinity()}).serialized(),
              "[1,null]");
    // The double form reads back as the same double and differs from the integer form.
    EXPECT_EQ(JSONValue::parse("9.007199254740992e+15")->doubleValue(), twoTo53);
}

TEST(JSONValue, PrettyFormIndentsOneMemberPerLine) {
    const auto value = JSONValue::object({{"b", JSONValue::array({1, 2})}, {"a", nullptr}});
    EXPECT_EQ(value.serialized(true), "{\n  \"a\" : null,\n  \"b\" : [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(JSONValue("x").serialized(true), "\"x\"");
}

TEST(JSONValue, InvalidUTF8SerialisesAsNull) {
    EXPECT_EQ(JSONValue(std::string("a\xFF")).serialized(), "null");
    EXPECT_EQ(JSONValue::object({{std::string_view("\xC3"), 1}}).serialized(), "null");
}

TEST(JSONValue, ParsesScalarsAndRefusesBrokenText) {
    const auto null = JSONValue::parse("null");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->isNull());
    EXPECT_EQ(JSONValue::parse("3"), JSONValue(3));
    EXPECT_EQ(JSONValue::parse("true"), JSONValue(true));
    EXPECT_EQ(JSONValue::parse(" \"s\" "), JSONValue("s"));
    for (const char *bad : {"", "{", "{\"a\":1", "[1,]", "nul", "1 2", "\"\xFF\"", "{'a':1}"}) {
        EXPECT_EQ(JSONValue::parse(bad), std::nullopt) << bad;
    }
}

TEST(JSONValue, ParsedNumbersAreTheNearestDouble) {
    EXPECT_EQ(JSONValue::parse("0.1")->serialized(), "0.1");
    EXPECT_EQ(JSONValue::parse("12345678901234567890123")->doubleValue(),
              12345678901234567890123.0);
    EXPECT_EQ(JSONValue::parse("[18446744073709551616]")->serialized(), "[1.8446744073709552e+19]");
    EXPECT_EQ(JSONValue::parse("{\"n\":9007199254740993}")->serialized(),
              "{\"n\":9.007199254740992e+15}");
}

TEST(JSONValue, RefusesDocumentsNestedPastTheLimit) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(JSONValue::parse(nested(JSONValue::maxParseDepth - 1)));
    EXPECT_EQ(JSONValue::parse(nested(100000)), std::nullopt);
    // Deep and with a big integer, so that the second parser is asked too.
    EXPECT_EQ(JSONValue::parse(std::string(5000, '[') + "123456789012345678901234567890" +
                               std::string(5000, ']')),
              std::nullopt);
}

TEST(JSONValue, Readers) {
    EXPECT_EQ(JSONValue(2.9).intValue(), 2);
    EXPECT_EQ(JSONValue(-2.9).intValue(), -2);
    EXPECT_EQ(JSONValue("42").intValue(), 42);
    EXPECT_EQ(JSONValue("4.5").intValue(), 4);
    EXPECT_EQ(JSONValue(1e19).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(" 42").intValue(), std::nullopt);
    EXPECT_TRUE(std::isinf(*JSONValue("infinity").doubleValue()));
    EXPECT_EQ(JSONValue("infinity").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1).stringValue(), nullptr);
    EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);

    const auto array = JSONValue::array({1, 2});
    EXPECT_EQ(array[-1], nullptr);
    EXPECT_EQ(array[2], nullptr);
    EXPECT_EQ(*array[1], JSONValue(2));
    EXPECT_EQ(JSONValue(1)[0], nullptr);
    EXPECT_EQ(JSONValue(1)["a"], nullptr);
}

TEST(JSONValue, RepeatedKeyKeepsTheLastValue) {
    const auto value = JSONValue::object({{"k", 1}, {"k", 2}});
    ASSERT_EQ(value.objectValue()->size(), 1u);
    EXPECT_EQ(*value["k"], JSONValue(2));
}

TEST(JSONValue, EqualityAndHashing) {
    EXPECT_NE(JSONValue(1), JSONValue("1"));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
    EXPECT_NE(JSONValue::array({1}), JSONValue::array({1, 2}));

    // Canonically equivalent text is equal, as values and as keys.
    const JSONValue composed("caf\xC3\xA9");
    const JSONValue decomposed("cafe\xCC\x81");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(composed.hash(), decomposed.hash());
    const auto a = JSONValue::object({{"caf\xC3\xA9", 1}});
    const auto b = JSONValue::object({{"cafe\xCC\x81", 1}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(*a["cafe\xCC\x81"], JSONValue(1));
    const auto merged = JSONValue::object({{"caf\xC3\xA9", 1}, {"cafe\xCC\x81", 2}});
    EXPECT_EQ(merged.objectValue()->size(), 1u);
}

TEST(JSONValue, SerialisationIgnoresTheProcessLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(JSONValue(0.5).serialized(), "0.5");
    EXPECT_EQ(JSONValue::parse("[2.25]")->serialized(), "[2.25]");
    EXPECT_EQ(JSONValue("1.5").doubleValue(), 1.5);
    std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace zorva::core
