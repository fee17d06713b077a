/*
 * Pins down how a JSON value is written, parsed, read, edited, compared and hashed, going through
 * its public calls alone. Expected texts are literals, or come from a plain byte-by-byte escaper
 * where a whole grid of inputs is tried. Parsing and the typed readers answer with optionals or
 * pointers, so a failed read shows as nullopt or nullptr. Canonically equivalent Unicode keys must
 * act as one key in lookup, merging, equality and hashing, and a table of cases runs such keys
 * through one sequence of checks. The process locale is the one piece of shared state the tests
 * change, and the last test puts it back.
 */
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace jSONValueTests {

using Object = JSONValue::Object;

// "é" composed (U+00E9) and decomposed (e, U+0301); the Kelvin sign, whose NFC form is "K".
constexpr const char *composedE = "\xC3\xA9";
constexpr const char *decomposedE = "e\xCC\x81";
// As bytes the sign (E2 84 AA) sorts after "k" (6B), while its equivalent "K" (4B) sorts before
// it, so the written order of members depends on the spelling that was kept.
constexpr const char *kelvin = "\xE2\x84\xAA";

// `count` keys that start with `e`, each holding its number, written in ascending key order.
Object accentedMembers(int count, const std::string &e) {
    Object members;
    for (int i = 0; i < count; ++i) {
        // emplace leaves an existing key alone, so the object reaches `count` members because each
        // number yields a different key.
        members.emplace(e + numbers::decimal(i), i);
    }
    return members;
}

TEST(JSONValue, SerialisesWithSortedKeysAndUnescapedSlash) {
    const auto value = JSONValue::object({{"b", 1}, {"a", "x/y"}});
    EXPECT_EQ(value.serialized(), R"({"a":"x/y","b":1})");
    EXPECT_EQ(JSONValue::array({}).serialized(), "[]");
    EXPECT_EQ(JSONValue(Object{}).serialized(), "{}");
    EXPECT_EQ(JSONValue("q\"\\\n\t\x01").serialized(), R"("q\"\\\n\t\u0001")");
    EXPECT_EQ(JSONValue("caf\xC3\xA9").serialized(), "\"caf\xC3\xA9\"");
}

// Every escaped byte, and some that stay as they are, at each place in and across the
// eight-byte steps of the writer: the same text as escaping byte by byte.
TEST(JSONValue, EscapesAtEveryOffset) {
    const auto escaped = [](const std::string &text) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out = "\"";
        for (const char c : text) {
            // Where char is signed, 0xC3 would be negative, pass the test for control bytes below
            // and index the hex table out of range. As unsigned it is 195 and is copied through.
            const auto byte = static_cast<unsigned char>(c);
            switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (byte < 0x20) {
                    out += std::string("\\u00") + hex[byte >> 4] + hex[byte & 0x0F];
                } else {
                    out += c;
                }
            }
        }
        return out + "\"";
    };
    for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1F", "\x7F", " ", "\xC3\xA9"}) {
        // With the special text inserted, the longest inputs have 21 or 22 bytes: two full steps
        // of eight and a remainder. `at` runs up to `length` inclusive, so the special text also
        // lands at the very end.
        for (std::size_t length = 0; length <= 20; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, special);
                EXPECT_EQ(JSONValue(text).serialized(), escaped(text)) << length << " " << at;
            }
        }
    }
}

TEST(JSONValue, NumberForms) {
    struct Case {
        double value;
        const char *text;
    };
    // 2^53 is where doubles stop telling neighbouring integers apart, since 2^53 + 1 rounds to the
    // same double. The integer form therefore ends at 2^53 - 1, and 2^53 itself is written with an
    // exponent.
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
    // A number JSON cannot express turns into null in its own place, and the elements around it
    // are kept.
    EXPECT_EQ(JSONValue::array({1, std::numeric_limits<double>::infinity()}).serialized(),
              "[1,null]");
    // The double form reads back as the same double and differs from the integer form.
    EXPECT_EQ(JSONValue::parse("9.007199254740992e+15")->doubleValue(), twoTo53);
}

TEST(JSONValue, PrettyFormIndentsOneMemberPerLine) {
    const auto value = JSONValue::object({{"b", JSONValue::array({1, 2})}, {"a", nullptr}});
    // The layout has two spaces per level and a space on both sides of the colon. Keys are sorted
    // here too, so "a" comes first although "b" was given first.
    EXPECT_EQ(value.serialized(true), "{\n  \"a\" : null,\n  \"b\" : [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(JSONValue("x").serialized(true), "\"x\"");
}

TEST(JSONValue, InvalidUTF8SerialisesAsNull) {
    EXPECT_EQ(JSONValue(std::string("a\xFF")).serialized(), "null");
    // 0xC3 opens a two-byte sequence that never continues. Bad text in a key makes the whole
    // object null, unlike an infinite number, which costs just its own element.
    EXPECT_EQ(JSONValue::object({{std::string_view("\xC3"), 1}}).serialized(), "null");
}

TEST(JSONValue, ParsesScalarsAndRefusesBrokenText) {
    // JSON null is a successful parse: the optional is filled and holds a null value. Refused text
    // gives an empty optional, so the two must not be confused.
    const auto null = JSONValue::parse("null");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->isNull());
    EXPECT_EQ(JSONValue::parse("3"), JSONValue(3));
    EXPECT_EQ(JSONValue::parse("true"), JSONValue(true));
    EXPECT_EQ(JSONValue::parse(" \"s\" "), JSONValue("s"));
    // In order: no value at all, two unclosed objects, a trailing comma, a cut literal, a second
    // value after the first, a byte that is not UTF-8, and a key in single quotes.
    for (const char *bad : {"", "{", "{\"a\":1", "[1,]", "nul", "1 2", "\"\xFF\"", "{'a':1}"}) {
        EXPECT_EQ(JSONValue::parse(bad), std::nullopt) << bad;
    }
}

TEST(JSONValue, ParsedNumbersAreTheNearestDouble) {
    EXPECT_EQ(JSONValue::parse("0.1")->serialized(), "0.1");
    EXPECT_EQ(JSONValue::parse("12345678901234567890123")->doubleValue(),
              12345678901234567890123.0);
    // This is 2^64, one more than an unsigned 64-bit integer can hold, so the number has to become
    // a double instead of wrapping or failing.
    EXPECT_EQ(JSONValue::parse("[18446744073709551616]")->serialized(), "[1.8446744073709552e+19]");
    // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53, which is then
    // written in its exponent form.
    EXPECT_EQ(JSONValue::parse("{\"n\":9007199254740993}")->serialized(),
              "{\"n\":9.007199254740992e+15}");
}

TEST(JSONValue, RefusesDocumentsNestedPastTheLimit) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // One level below the limit must still parse. The next check goes far beyond the limit, so
    // neither fixes what happens exactly at it.
    EXPECT_TRUE(JSONValue::parse(nested(JSONValue::maxParseDepth - 1)));
    EXPECT_EQ(JSONValue::parse(nested(100000)), std::nullopt);
    // Deep and with a big integer, so that the second parser is asked too.
    EXPECT_EQ(JSONValue::parse(std::string(5000, '[') + "123456789012345678901234567890" +
                               std::string(5000, ']')),
              std::nullopt);
}

// Values built in code have no depth limit: one far deeper than a thread's stack allows levels
// of destructor calls goes, with its copies' members, one level at a time.
TEST(JSONValue, AValueNestedFarDeeperThanTheStackIsDestroyed) {
    constexpr int depth = 200000;
    JSONValue value = JSONValue::object({{"leaf", "x"}});
    for (int level = 0; level < depth; ++level) {
        // Arrays and objects alternate so that teardown has to pass through both kinds of
        // container. Each also gets a plain sibling beside the nested value.
        if (level % 2 == 0) {
            JSONValue::Array array;
            array.push_back(std::move(value));
            array.emplace_back(level);
            value = JSONValue(std::move(array));
        } else {
            JSONValue::Object object;
            object.emplace("inner", std::move(value));
            object.emplace("n", "text");
            value = JSONValue(std::move(object));
        }
    }
    // The last level is depth - 1 = 199999, which is odd, so the outermost value is an object and
    // arrayValue() must be null. The formula stays right if depth is changed.
    EXPECT_EQ(value.arrayValue() != nullptr, depth % 2 == 1);
    // Assigning null drops the whole tree at this point, so the check after it is reached only if
    // the teardown did not exhaust the stack.
    value = nullptr;
    EXPECT_TRUE(value.isNull());
}

TEST(JSONValue, Readers) {
    // Fractions are cut towards zero, not rounded down: -2.9 gives -2. Text that is a number goes
    // the same way, so "4.5" gives 4.
    EXPECT_EQ(JSONValue(2.9).intValue(), 2);
    EXPECT_EQ(JSONValue(-2.9).intValue(), -2);
    EXPECT_EQ(JSONValue("42").intValue(), 42);
    EXPECT_EQ(JSONValue("4.5").intValue(), 4);
    // 1e19 is beyond the signed 64-bit range, which ends near 9.22e18, and gives nothing instead
    // of a clamped or wrapped number.
    EXPECT_EQ(JSONValue(1e19).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(" 42").intValue(), std::nullopt);
    EXPECT_TRUE(std::isinf(*JSONValue("infinity").doubleValue()));
    EXPECT_EQ(JSONValue("infinity").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1).stringValue(), nullptr);
    EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);

    const auto array = JSONValue::array({1, 2});
    // The subscript returns a pointer, so an index outside the array, a negative one, or a value
    // that is no container at all gives nullptr.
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
    // The two zeros differ in their bits but compare equal, so hashing the raw bits would break
    // the rule that equal values have equal hashes.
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

// Keys spelt in other normal forms find each other, merge, and compare equal; the first
// spelling given is the one written.
TEST(JSONValue, RemovesOnlyFromObjects) {
    auto array = JSONValue::array({1, 2});
    // The text "0" is not taken as an index: an array has no keys, so nothing is removed and the
    // result is empty.
    EXPECT_FALSE(array.remove("0"));
    auto object = JSONValue::object({{"a", 1}, {"b", 2}});
    EXPECT_EQ(object.remove("a"), JSONValue(1));
    EXPECT_EQ(object, JSONValue::object({{"b", 2}}));
}

// Each case parses its text, compares the result with an object built under other spellings, and
// then edits copies of that object through each probe key. When two spellings merge, the last
// value wins but the first spelling stays: composed 1 then decomposed 2 gives one composed key
// holding 2.
TEST(JSONValue, EquivalentKeys) {
    struct Case {
        const char *name;
        std::string text;     // parsed
        JSONValue equivalent; // the same members under other spellings
        std::size_t count;
        std::vector<std::pair<std::string, int>> probes;
        std::string serialized;
    };
    const std::string cafe = std::string("caf") + composedE;
    const std::string cafeDecomposed = std::string("caf") + decomposedE;
    const std::string manyComposed = JSONValue(accentedMembers(4000, composedE)).serialized();
    const Case cases[] = {
        {"composed first",
         "{\"" + cafe + "\":1,\"" + cafeDecomposed + "\":2}",
         JSONValue(Object{{cafeDecomposed, 2}}),
         1,
         {{cafe, 2}, {cafeDecomposed, 2}},
         "{\"" + cafe + "\":2}"},
        {"decomposed first",
         "{\"" + cafeDecomposed + "\":1,\"" + cafe + "\":2}",
         JSONValue(Object{{cafe, 2}}),
         1,
         {{cafe, 2}, {cafeDecomposed, 2}},
         "{\"" + cafeDecomposed + "\":2}"},
        {"Kelvin sign",
         std::string("{\"") + kelvin + "\":1,\"k\":2}",
         JSONValue::object({{"K", 1}, {"k", 2}}),
         2,
         {{"K", 1}, {kelvin, 1}, {"k", 2}},
         std::string("{\"k\":2,\"") + kelvin + "\":1}"},
        {"ASCII key before the Kelvin sign",
         std::string("{\"K\":1,\"") + kelvin + "\":2}",
         JSONValue(Object{{kelvin, 2}}),
         1,
         {{"K", 2}, {kelvin, 2}},
         "{\"K\":2}"},
        {"thousands of accented keys",
         manyComposed,
         JSONValue(accentedMembers(4000, decomposedE)),
         4000,
         {{std::string(composedE) + "0", 0},
          {std::string(decomposedE) + "3999", 3999},
          {std::string(composedE) + "1234", 1234}},
         manyComposed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = JSONValue::parse(c.text);
        ASSERT_TRUE(value);
        ASSERT_EQ(value->objectValue()->size(), c.count);
        EXPECT_EQ(value->serialized(), c.serialized);
        EXPECT_EQ(*value, c.equivalent);
        EXPECT_EQ(c.equivalent, *value);
        // In the Kelvin case one object is written "K", "k" and the other "k", Kelvin sign.
        // Equality and hash must therefore not depend on the written order or spelling.
        EXPECT_EQ(value->hash(), c.equivalent.hash());
        for (const auto &[key, number] : c.probes) {
            ASSERT_NE((*value)[key], nullptr) << key;
            EXPECT_EQ(*(*value)[key], JSONValue(number)) << key;
            ASSERT_NE(c.equivalent[key], nullptr) << key;
            EXPECT_EQ(*c.equivalent[key], JSONValue(number)) << key;

            // Setting under another spelling replaces the member.
            auto changed = c.equivalent;
            // No case holds -1, so the changed object is sure to differ from the parsed one.
            changed.set(key, -1);
            EXPECT_EQ(changed.objectValue()->size(), c.count) << key;
            EXPECT_NE(changed, *value) << key;
            EXPECT_EQ(*changed[key], JSONValue(-1)) << key;

            // Removing under another spelling takes the member out and leaves no stale index.
            auto removed = c.equivalent;
            EXPECT_EQ(removed.remove(key), JSONValue(number)) << key;
            EXPECT_EQ(removed.objectValue()->size(), c.count - 1) << key;
            EXPECT_EQ(removed[key], nullptr) << key;
            EXPECT_FALSE(removed.remove(key)) << key;
            // Adding the key again after its removal must bring the count back and be found by
            // lookup.
            removed.set(key, 7);
            EXPECT_EQ(removed.objectValue()->size(), c.count) << key;
            EXPECT_EQ(*removed[key], JSONValue(7)) << key;
        }
    }
}

TEST(JSONValue, SerialisationIgnoresTheProcessLocale) {
    // German writes the decimal point as a comma, which locale-dependent number functions would
    // follow. The locale must be installed: without it the test stops here instead of passing with
    // nothing checked.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(JSONValue(0.5).serialized(), "0.5");
    EXPECT_EQ(JSONValue::parse("[2.25]")->serialized(), "[2.25]");
    EXPECT_EQ(JSONValue("1.5").doubleValue(), 1.5);
    // The locale belongs to the whole process, so tests that run later would inherit the German
    // one.
    std::setlocale(LC_ALL, "C");
}

} // namespace jSONValueTests
} // namespace
} // namespace zorva::core
