/*
 * Pins the JSON form, equality and hashing of model metadata: where a figure came from, what a
 * model costs and the full model description. Most tests send a value through encode and decode,
 * and several also compare the exact serialized text, so key names, key order and the omission of
 * absent fields are part of the contract. The fixtures fullInfo and minimalInfo build a fresh
 * value on each call, and the ModelInfo tests alter a copy of one to probe a single rule. The
 * failure tables state which error kind or coding path a rejected document must report.
 */
#include "TestJSON.hpp"
#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/Pricing.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace modelInfoTests {

using testing::json;

// Holds whole seconds so that the same constant also survives ISO-8601. Counted from the start of
// 2001 in UTC, 700000000 seconds is 2023-03-08T20:26:40Z, the text expected further down.
const Date fetched = dates::fromSecondsSinceReferenceDate(700000000);

TEST(MetadataSource, Labels) {
    EXPECT_EQ(MetadataSource::providerAPI(fetched).label(), "Provider API");
    // The label shows the date of the documentation but not its URL.
    EXPECT_EQ(MetadataSource::documentation("2025-01-31", "https://x.test/p").label(),
              "Docs, 2025-01-31");
    EXPECT_EQ(MetadataSource::runtime().label(), "Measured on device");
    EXPECT_EQ(MetadataSource::user().label(), "Set by you");
    EXPECT_EQ(MetadataSource::unknown().label(), "Unverified");
}

// The single key names the case and its value holds the payload. A case without a payload still
// writes an empty object, and ReadFailures shows that null or a bare string in its place is
// refused.
TEST(MetadataSource, CodedFormIsASingleCaseObject) {
    struct Case {
        MetadataSource source;
        const char *text;
    };
    const Case cases[] = {
        {MetadataSource::providerAPI(fetched), R"({"providerAPI":{"fetchedAt":700000000}})"},
        {MetadataSource::documentation("2025-01-31", "https://x.test/p"),
         R"({"documentation":{"asOf":"2025-01-31","url":"https://x.test/p"}})"},
        {MetadataSource::runtime(), R"({"runtime":{}})"},
        {MetadataSource::user(), R"({"user":{}})"},
        {MetadataSource::unknown(), R"({"unknown":{}})"},
    };
    for (const auto &c : cases) {
        // A round trip alone would still pass if a key were renamed in both directions; comparing
        // the text catches that, and with it any change that would make stored documents
        // unreadable.
        EXPECT_EQ(encode(c.source).serialized(), c.text);
        EXPECT_EQ(decode<MetadataSource>(json(c.text)), c.source) << c.text;
    }
    // The date follows the encoder of the enclosing document.
    const CodingOptions iso{DateEncoding::iso8601};
    // The same options must go to encode and decode, because the date is written as a number under
    // the default and as a string here.
    const auto isoForm = encode(MetadataSource::providerAPI(fetched), iso);
    EXPECT_EQ(isoForm.serialized(), R"({"providerAPI":{"fetchedAt":"2023-03-08T20:26:40Z"}})");
    EXPECT_EQ(decode<MetadataSource>(isoForm, iso), MetadataSource::providerAPI(fetched));
}

TEST(MetadataSource, ReadFailures) {
    struct Case {
        const char *text;
        DecodingError::Kind kind;
        // True when the error must carry the invalidCaseKeyCount text, which happens when the
        // object does not name exactly one known case: two known keys, no key, or only an unknown
        // one.
        bool caseCount;
    };
    const Case cases[] = {
        {R"({"runtime":{},"user":{}})", DecodingError::Kind::typeMismatch, true},
        {R"({})", DecodingError::Kind::typeMismatch, true},
        {R"({"cloud":{}})", DecodingError::Kind::typeMismatch, true},
        {R"({"runtime":null})", DecodingError::Kind::typeMismatch, false},
        {R"({"runtime":true})", DecodingError::Kind::typeMismatch, false},
        {R"({"documentation":{"asOf":"2025-01-31"}})", DecodingError::Kind::keyNotFound, false},
        {R"({"providerAPI":{}})", DecodingError::Kind::keyNotFound, false},
        {R"("runtime")", DecodingError::Kind::typeMismatch, false},
    };
    for (const auto &c : cases) {
        try {
            (void)decode<MetadataSource>(json(c.text));
            // Reached only when decode accepts the text. The failure is non-fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "read " << c.text;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.text;
            // Compares two booleans, so a row marked false also fails if a payload error is
            // reported with the key count text.
            EXPECT_EQ(error.debugDescription() == invalidCaseKeyCount, c.caseCount) << c.text;
        }
    }
    // Keys that name no case are ignored beside one that does.
    EXPECT_EQ(decode<MetadataSource>(json(R"({"runtime":{},"note":1})")),
              MetadataSource::runtime());
}

TEST(MetadataSource, EqualityAndHashing) {
    EXPECT_EQ(MetadataSource::runtime(), MetadataSource::runtime());
    EXPECT_NE(MetadataSource::runtime(), MetadataSource::user());
    EXPECT_NE(MetadataSource::providerAPI(fetched),
              MetadataSource::providerAPI(dates::adding(fetched, 1)));
    // The two values differ only in the URL, so equality has to look past the date.
    EXPECT_NE(MetadataSource::documentation("a", "u"), MetadataSource::documentation("a", "v"));
    const std::hash<MetadataSource> hash;
    EXPECT_EQ(hash(MetadataSource::documentation("a", "u")),
              hash(MetadataSource::documentation("a", "u")));
    // A hash may collide for unequal values in general. This checks only that the case itself
    // feeds the hash, since neither value has a payload.
    EXPECT_NE(hash(MetadataSource::runtime()), hash(MetadataSource::user()));
}

TEST(Pricing, IsFreeLooksOnlyAtInputAndOutput) {
    // The cache prices 0.5 and 1.0 do not make the model paid. The extra parentheses keep the
    // commas inside the braces from splitting the macro argument.
    EXPECT_TRUE((Pricing{0, 0, 0.5, 1.0, "2025-01-01", std::nullopt}.isFree()));
    // Negative zero compares equal to zero, so it counts as free too.
    EXPECT_TRUE((Pricing{-0.0, 0, std::nullopt, std::nullopt, "", std::nullopt}.isFree()));
    EXPECT_FALSE((Pricing{0, 0.01, std::nullopt, std::nullopt, "", std::nullopt}.isFree()));
    EXPECT_FALSE((Pricing{3, 0, std::nullopt, std::nullopt, "", std::nullopt}.isFree()));
}

TEST(Pricing, CodedForm) {
    const Pricing full{3, 15, 0.3, 3.75, "2025-02-01", "https://x.test/pricing"};
    // Keys are sorted by byte value: "cacheWritePerMTok" precedes "cachedInputPerMTok" because an
    // upper-case W sorts before a lower-case d. Whole prices are written without a fraction, 3 and
    // not 3.0.
    EXPECT_EQ(encode(full).serialized(),
              R"({"asOf":"2025-02-01","cacheWritePerMTok":3.75,"cachedInputPerMTok":0.3,)"
              R"("inputPerMTok":3,"outputPerMTok":15,"sourceURL":"https://x.test/pricing"})");
    EXPECT_EQ(decode<Pricing>(encode(full)), full);

    const Pricing bare{0.5, 1.5, std::nullopt, std::nullopt, "2025-02-01", std::nullopt};
    EXPECT_EQ(encode(bare).serialized(),
              R"({"asOf":"2025-02-01","inputPerMTok":0.5,"outputPerMTok":1.5})");
    // An explicit null reads the same as a missing key for the optional fields, and the order of
    // keys in the text does not matter.
    EXPECT_EQ(decode<Pricing>(json(R"({"asOf":"2025-02-01","inputPerMTok":0.5,"outputPerMTok":1.5,)"
                                   R"("cachedInputPerMTok":null,"sourceURL":null})")),
              bare);
    // The first three rows each lack one required key: the input price, the output price, then the
    // date. The last gives a price as a string, which is not converted to a number.
    for (const char *bad : {R"({"outputPerMTok":1,"asOf":""})", R"({"inputPerMTok":1,"asOf":""})",
                            R"({"inputPerMTok":1,"outputPerMTok":1})",
                            R"({"inputPerMTok":"1","outputPerMTok":1,"asOf":""})"}) {
        EXPECT_THROW((void)decode<Pricing>(json(bad)), DecodingError) << bad;
    }
}

// Sets all the optional fields of ModelInfo, and lists the capabilities out of order so that the
// tests can see them sorted on writing. The creation time ends in a quarter second, which a double
// holds exactly and milliseconds can express.
ModelInfo fullInfo() {
    return ModelInfo{ModelRef(ProviderKind::openRouter, "vendor/model"),
                     "Model",
                     "A model",
                     200000,
                     8192,
                     {Capability::vision, Capability::text, Capability::tools},
                     MetadataSource::providerAPI(fetched),
                     Pricing{1, 2, std::nullopt, std::nullopt, "2025-02-01", std::nullopt},
                     std::set<std::string>{"tools", "temperature", "top_p"},
                     "Vendor",
                     dates::fromSecondsSinceReferenceDate(650000000.25)};
}

// The counterpart of fullInfo: the optional fields are absent and the capability set is empty,
// which is still written as an empty array.
ModelInfo minimalInfo() {
    return ModelInfo{ModelRef(ProviderKind::mlx, "local"),
                     "Local",
                     {},
                     {},
                     {},
                     {},
                     MetadataSource::runtime(),
                     {},
                     {},
                     {},
                     {}};
}

TEST(ModelInfo, CodedFormRoundTripsInEveryDateEncoding) {
    for (const auto encoding :
         {DateEncoding::secondsSinceReferenceDate, DateEncoding::millisecondsSince1970}) {
        const CodingOptions options{encoding};
        EXPECT_EQ(decode<ModelInfo>(encode(fullInfo(), options), options), fullInfo());
    }
    // ISO-8601 keeps whole seconds.
    auto wholeSeconds = fullInfo();
    // The quarter second would be lost in ISO-8601 and the comparison would fail. The fetch date
    // inside the source has no fraction, so it needs no change.
    wholeSeconds.createdAt = dates::fromSecondsSinceReferenceDate(650000000);
    const CodingOptions iso{DateEncoding::iso8601};
    EXPECT_EQ(decode<ModelInfo>(encode(wholeSeconds, iso), iso), wholeSeconds);

    // The reference has no endpoint, so nothing stands between the two bars.
    EXPECT_EQ(fullInfo().id(), "openRouter||vendor/model");
    const auto written = encode(fullInfo());
    // Capabilities are written in the order of the enum, where vision precedes tools; alphabetical
    // order would swap them. The parameter names on the next line are sorted as text.
    EXPECT_EQ(written["capabilities"]->serialized(), R"(["text","vision","tools"])");
    EXPECT_EQ(written["supportedParameters"]->serialized(), R"(["temperature","tools","top_p"])");
    EXPECT_EQ(written["contextLength"]->serialized(), "200000");
}

TEST(ModelInfo, AbsentFieldsAreLeftOutAndReadBackAbsent) {
    EXPECT_EQ(
        encode(minimalInfo()).serialized(),
        R"({"capabilities":[],"displayName":"Local","ref":{"modelID":"local","provider":"mlx"},)"
        R"("source":{"runtime":{}}})");
    EXPECT_EQ(decode<ModelInfo>(encode(minimalInfo())), minimalInfo());

    auto noPricing = encode(fullInfo());
    auto object = *noPricing.objectValue();
    // One optional key is removed and another set to null, to show that both read back as absent
    // while the rest of the description stays intact.
    object.erase("pricing");
    object["vendor"] = nullptr;
    const auto read = decode<ModelInfo>(JSONValue(object));
    EXPECT_EQ(read.pricing, std::nullopt);
    EXPECT_EQ(read.vendor, std::nullopt);
    EXPECT_EQ(read.displayName, "Model");
}

TEST(ModelInfo, ReadFailures) {
    // The minimal document reads without error, so each row below fails only because of the one
    // key it changes.
    const auto base = *encode(minimalInfo()).objectValue();
    struct Case {
        const char *name;
        const char *key;
        const char *value; // nullptr: the key is removed
        // Keys and array indexes joined by dots. A missing key is reported at the object that
        // should hold it, so a missing "ref" gives an empty path, and a price without its output
        // figure gives "pricing".
        const char *path;
    };
    const Case cases[] = {
        {"unknown capability", "capabilities", R"(["text","telepathy"])", "capabilities.1"},
        {"missing ref", "ref", nullptr, ""},
        {"missing displayName", "displayName", nullptr, ""},
        {"missing capabilities", "capabilities", nullptr, ""},
        {"missing source", "source", nullptr, ""},
        {"bad source", "source", R"({"runtime":{},"user":{}})", "source"},
        {"bad ref provider", "ref", R"({"provider":"OpenAI","modelID":"m"})", "ref.provider"},
        {"fractional context", "contextLength", "1.5", "contextLength"},
        {"string vendor list", "supportedParameters", R"("tools")", "supportedParameters"},
        {"bad pricing", "pricing", R"({"inputPerMTok":1})", "pricing"},
    };
    for (const auto &c : cases) {
        auto object = base;
        if (c.value) {
            object[c.key] = json(c.value);
        } else {
            object.erase(c.key);
        }
        try {
            (void)decode<ModelInfo>(JSONValue(object));
            ADD_FAILURE() << c.name;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.codingPath(), c.path) << c.name;
        }
    }
}

TEST(ModelInfo, EqualityComparesSetsByMembers) {
    auto reordered = fullInfo();
    reordered.capabilities = {Capability::tools, Capability::text, Capability::vision};
    reordered.supportedParameters = std::set<std::string>{"top_p", "tools", "temperature"};
    EXPECT_EQ(reordered, fullInfo());
    EXPECT_EQ(std::hash<ModelInfo>{}(reordered), std::hash<ModelInfo>{}(fullInfo()));

    // A stored description reads back equal whatever order its arrays hold.
    auto object = *encode(fullInfo()).objectValue();
    // The array is out of order and holds "text" twice. Reading it into a set drops the duplicate
    // and the order, leaving the three capabilities of fullInfo.
    object["capabilities"] = json(R"(["tools","vision","text","text"])");
    EXPECT_EQ(decode<ModelInfo>(JSONValue(object)), fullInfo());

    // Set members compare under canonical equivalence too.
    auto composed = fullInfo();
    auto decomposed = fullInfo();
    // The first spelling stores the accented letter as one code point, the second as a plain e
    // followed by a combining accent. The bytes differ, yet the sets must be equal and hash alike.
    composed.supportedParameters = std::set<std::string>{"caf\xC3\xA9", "tools"};
    decomposed.supportedParameters = std::set<std::string>{"cafe\xCC\x81", "tools"};
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<ModelInfo>{}(composed), std::hash<ModelInfo>{}(decomposed));

    auto changed = fullInfo();
    changed.supportedParameters = std::nullopt;
    EXPECT_NE(changed, fullInfo());
    changed = fullInfo();
    // An empty set says that no parameter is supported, an absent one that nothing is known, so
    // neither equals the other nor the full list.
    changed.supportedParameters = std::set<std::string>{};
    EXPECT_NE(changed, fullInfo());
    changed = fullInfo();
    changed.createdAt = std::nullopt;
    EXPECT_NE(changed, fullInfo());
    changed = fullInfo();
    // The dereference relies on fullInfo setting a price. Changing the output price from 2 to 3
    // shows that equality reaches into the nested value.
    changed.pricing->outputPerMTok = 3;
    EXPECT_NE(changed, fullInfo());
}

} // namespace modelInfoTests
} // namespace
} // namespace zorva::core
