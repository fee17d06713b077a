/*
 * A small record with a string, an optional number, a list of enums and a date is sent through
 * CodingWriter and CodingReader to pin the JSON form and the errors. The same CodingOptions must
 * be given to both directions, since they decide how the date is written and read. Failures are
 * checked by kind and by the path to the offending value, and a final test covers objects whose
 * single known key selects a case.
 */
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace codingTests {

struct Sample {
    std::string name;
    std::optional<std::int64_t> count;
    std::vector<ProviderKind> kinds;
    Date at;

    // An empty optional leaves its key out altogether, and the serialized text lists keys
    // alphabetically rather than in the order they are set here.
    JSONValue toJSON(const CodingOptions &options) const {
        return CodingWriter(options)
            .set("name", name)
            .set("count", count)
            .set("kinds", kinds)
            .set("at", at)
            .finish();
    }
    static Sample fromJSON(const JSONValue &json, const CodingOptions &options) {
        const CodingReader in(json, options);
        return Sample{in.required<std::string>("name"), in.optional<std::int64_t>("count"),
                      in.required<std::vector<ProviderKind>>("kinds"), in.required<Date>("at")};
    }
    friend bool operator==(const Sample &, const Sample &) = default;
};

TEST(Coding, RecordsRoundTripInEveryDateEncoding) {
    const Sample sample{"s", std::nullopt, {ProviderKind::openAI, ProviderKind::mlx},
                        dates::fromSecondsSinceReferenceDate(12.5)};
    // ISO 8601 is left out of the round trip because its text has whole seconds: 12.5 is written
    // as 00:00:12Z, and the half second would not come back.
    for (const auto encoding : {DateEncoding::secondsSinceReferenceDate,
                                DateEncoding::millisecondsSince1970}) {
        const CodingOptions options{encoding};
        EXPECT_EQ(decode<Sample>(encode(sample, options), options), sample);
    }
    const CodingOptions iso{DateEncoding::iso8601};
    EXPECT_EQ(encode(sample, iso).serialized(),
              R"({"at":"2001-01-01T00:00:12Z","kinds":["openAI","mlx"],"name":"s"})");
    EXPECT_EQ(encode(sample).serialized(), R"({"at":12.5,"kinds":["openAI","mlx"],"name":"s"})");
}

TEST(Coding, FailuresNameTheirKindAndPath) {
    struct Case {
        const char *json;
        DecodingError::Kind kind;
        const char *path;
    };
    // A missing key is reported against the object that lacks it, so the path is empty, whereas a
    // null or mistyped value is reported under its own key. List positions join the path with a
    // dot, as in "kinds.0".
    const Case cases[] = {
        {R"({"kinds":[],"at":1})", DecodingError::Kind::keyNotFound, ""},
        {R"({"name":null,"kinds":[],"at":1})", DecodingError::Kind::valueNotFound, "name"},
        {R"({"name":1,"kinds":[],"at":1})", DecodingError::Kind::typeMismatch, "name"},
        {R"({"name":"n","kinds":["OpenAI"],"at":1})", DecodingError::Kind::dataCorrupted, "kinds.0"},
        {R"({"name":"n","kinds":[],"at":1,"count":2.5})", DecodingError::Kind::dataCorrupted, "count"},
        {R"([])", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto &c : cases) {
        try {
            (void)decode<Sample>(*JSONValue::parse(c.json));
            // Without this line an input that decodes successfully would pass unnoticed.
            ADD_FAILURE() << c.json;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
            EXPECT_EQ(error.codingPath(), c.path) << c.json;
        }
    }
    // Null reads as absent for an optional field.
    EXPECT_EQ(decode<Sample>(*JSONValue::parse(R"({"name":"n","kinds":[],"at":1,"count":null})"))
                  .count,
              std::nullopt);
}

TEST(Coding, SingleCaseObjects) {
    constexpr std::string_view names[] = {"runtime", "user"};
    const auto read = [&](const char *json) {
        const auto value = *JSONValue::parse(json);
        // The name is copied into a string before the parsed JSON value goes out of scope.
        return std::string(CodingReader(value, CodingOptions{}).singleCase(names).first);
    };
    EXPECT_EQ(read(R"({"user":{}})"), "user");
    EXPECT_EQ(read(R"({"user":{},"other":1})"), "user");
    // Exactly one known key must be present with a value that is not null. Unknown keys do not
    // count, which is why "other" was accepted above.
    for (const char *bad : {R"({"user":{},"runtime":{}})", R"({})", R"({"user":null})"}) {
        EXPECT_THROW((void)read(bad), DecodingError) << bad;
    }
    // The loop has already shown that an empty object throws, so this block only needs to look at
    // the error's contents.
    try {
        (void)read(R"({})");
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.debugDescription(), invalidCaseKeyCount);
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    }
}

} // namespace codingTests
} // namespace
} // namespace zorva::core
