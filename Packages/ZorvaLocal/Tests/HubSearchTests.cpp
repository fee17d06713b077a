/*
 * Checks how hub searches become request addresses, how listing elements are read back, and how
 * the results are filtered and judged. The first tests need no server: they call the address
 * builder, the static readers and the verdict directly, on a hub built with a null transport. The
 * fixture near the end runs whole searches against a fake server, with each reply stored under the
 * address that the hub itself computes. Small helpers build queries and listing elements with
 * sound defaults, and a case overrides just the fields it is about.
 */
#include "FakeHub.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::local {
namespace {
namespace hubSearchTests {

using core::JSONValue;
using testing::FakeHub;

// An omitted author stays nullopt, which is not the same as an empty one: the refusal cases below
// expect "" to be rejected as a publisher name.
HubSearchQuery query(std::string text, std::optional<std::string> author = std::nullopt) {
    HubSearchQuery q;
    q.text = std::move(text);
    q.author = std::move(author);
    return q;
}

// The transport is null, so use this hub just for work that sends nothing, such as building an
// address or judging a result. Tests that call search need the server fixture.
const HubDiscovery &publicHub() {
    static const HubDiscovery hub(nullptr, core::URL::parse("https://huggingface.co").value(),
                                  RuntimeSupport::installed());
    return hub;
}

// Turns both outcomes into a string, so one comparison covers acceptance and the exact refusal
// text. An exception of another type is not caught here and fails the calling test.
std::string refusal(const HubSearchQuery &q) {
    try {
        (void)publicHub().searchURL(q);
    } catch (const HubError &error) {
        EXPECT_EQ(error.errorCase(), HubError::Case::invalidQuery);
        return error.text();
    }
    return "accepted";
}

// The fixed tail of a listing address, where %5B%5D is the encoded form of "[]". The first check
// below compares the whole address, so the order of these fields matters.
const std::string expands = "&expand%5B%5D=safetensors&expand%5B%5D=config&expand%5B%5D="
                            "pipeline_tag&expand%5B%5D=tags&expand%5B%5D=gated&expand%5B%5D="
                            "downloads&expand%5B%5D=likes&expand%5B%5D=lastModified&expand%5B%5D="
                            "library_name&expand%5B%5D=sha";

TEST(HubSearch, FormsTheListingAddress) {
    HubSearchQuery q = query("qwen");
    q.sort = HubSearchQuery::Sort::likes;
    q.limit = 20;
    EXPECT_EQ(publicHub().searchURL(q).string(),
              "https://huggingface.co/api/models?search=qwen&sort=likes&direction=-1&limit=20" +
                  expands);

    // Each expected part is looked up as a substring of the address, so it may begin and end
    // partway through the query string.
    const std::vector<std::tuple<HubSearchQuery, std::string>> cases{
        {query("  llama 3 \n"), "search=llama%203&sort=downloads"},
        {query("", "mlx-community"), "author=mlx-community&sort=downloads"},
        {[] {
             HubSearchQuery v = query("x");
             // An empty task adds no pipeline_tag parameter, and a limit of 0 is raised to 1. The
             // "&" that ends the expected part keeps "limit=10" from matching as well.
             v.pipelineTask = "";
             v.limit = 0;
             return v;
         }(),
         "search=x&sort=downloads&direction=-1&limit=1&"},
        {[] {
             HubSearchQuery v = query("x");
             v.pipelineTask = "image-text-to-text";
             // A limit of 100 is lowered to 50 in the address.
             v.limit = 100;
             v.sort = HubSearchQuery::Sort::lastModified;
             return v;
         }(),
         "search=x&pipeline_tag=image-text-to-text&sort=lastModified&direction=-1&limit=50&"},
        {query("a&b=c#d"), "search=a%26b%3Dc%23d&sort"},
    };
    for (const auto &[q2, part] : cases) {
        const std::string address = publicHub().searchURL(q2).string();
        EXPECT_NE(address.find(part), std::string::npos) << address;
    }
}

TEST(HubSearch, RefusesQueriesBeforeAnyRequest) {
    // 96 characters is the longest text accepted. In the next case, trimming the leading blank
    // still leaves 97, one too many.
    EXPECT_EQ(refusal(query(std::string(96, 'a'))), "accepted");
    EXPECT_EQ(refusal(query(" " + std::string(97, 'a'))), "The search text is too long.");
    // A line break inside the text is refused with the same message as excess length, and this
    // includes the Unicode separators. A break at the end is harmless, because "llama 3 \n" above
    // is trimmed first.
    for (const std::string &breaking :
         std::vector<std::string>{"a\nb", "a\rb", "a\u2028b", "a\u0085b", "a\vb"}) {
        EXPECT_EQ(refusal(query(breaking)), "The search text is too long.");
    }
    EXPECT_EQ(refusal(query("  ")), "Enter a model name to search for.");
    EXPECT_EQ(refusal(query("x", "")), "\u201c\u201d is not a publisher name.");
    EXPECT_EQ(refusal(query("x", "my org")), "\u201cmy org\u201d is not a publisher name.");
    EXPECT_EQ(refusal(query("x", std::string(97, 'a'))),
              "\u201c" + std::string(97, 'a') + "\u201d is not a publisher name.");
    EXPECT_EQ(refusal(query("x", "a/b")), "\u201ca/b\u201d is not a publisher name.");
    // Empty text is accepted once an author is given. Publisher names may hold letters outside
    // ASCII, while the repository name check below refuses "a/müller".
    EXPECT_EQ(refusal(query("", "M\u00fcller_Lab.42")), "accepted");
}

TEST(HubSearch, ChecksRepositoryNames) {
    // The last name is 2 + 198 = 200 characters long, the longest accepted; the list of bad names
    // has one of 201.
    for (const std::string &good :
         std::vector<std::string>{"org/model", "A-b_c.d/E.f-1", "o/" + std::string(198, 'n')}) {
        EXPECT_TRUE(HubDiscovery::isRepositoryName(good)) << good;
    }
    for (const std::string &bad :
         std::vector<std::string>{"org", "a/b/c", "/b", "a/", ".a/b", "a/.b", "a/b..c", "a/b c",
                                  "a/m\u00fcller", "o/" + std::string(199, 'n'), "a/b?x", "a//b"}) {
        EXPECT_FALSE(HubDiscovery::isRepositoryName(bad)) << bad;
    }
}

TEST(HubSearch, ReadsQuantisation) {
    // The reader takes a pointer to the configuration, and nullptr stands for a listing that has
    // none.
    const auto bits = [](const std::optional<JSONValue> &config, std::vector<std::string> tags,
                         std::string name) {
        return HubDiscovery::quantizationBits(config ? &*config : nullptr, tags, name);
    };
    const JSONValue four = JSONValue::object({{"quantization", JSONValue::object({{"bits", 4}})}});
    // The configuration wins over the other sources: 4 is returned although the tag says 8 and the
    // name says 3.
    EXPECT_EQ(bits(four, {"8-bit"}, "m-3bit"), 4);
    // The 32 is not accepted as a bit width, and quantization_config is not tried in its place.
    // The answer therefore falls through to the name, giving 6 for "m-6bit" and nothing for "m",
    // never the 4.
    const JSONValue outside =
        JSONValue::object({{"quantization", JSONValue::object({{"bits", 32}})},
                           {"quantization_config", JSONValue::object({{"bits", 4}})}});
    EXPECT_EQ(bits(outside, {}, "m-6bit"), 6);
    EXPECT_EQ(bits(outside, {}, "m"), std::nullopt);
    EXPECT_EQ(bits(JSONValue::object({{"quantization_config", JSONValue::object({{"bits", 8}})}}),
                   {}, "m"),
              8);
    // The number must stand at the start or after a separator, and "bit" must end the word. So
    // "q4bit" fails on the letter before the digit and "4bits" on the letter after, while 0, 17
    // and 128 give no width even where the form fits.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> names{
        {"Model-4bit", 4},
        {"8-bit", 8},
        {"3 bit", 3},
        {"x_2_bit", 2},
        {"4bits", std::nullopt},
        {"q4bit", std::nullopt},
        {"128bit", std::nullopt},
        {"bf16", std::nullopt},
        {"mxfp4", std::nullopt},
        {"17bit", std::nullopt},
        {"0bit", std::nullopt},
    };
    for (const auto &[name, expected] : names) {
        EXPECT_EQ(bits(std::nullopt, {}, name), expected) << name;
    }
    // Tags are read before the name. The unusable "17bit" is passed over and the search goes on to
    // "6-bit", so the 4 in the name is not reached.
    EXPECT_EQ(bits(std::nullopt, {"mlx", "17bit", "6-bit"}, "m-4bit"), 6);
}

TEST(HubSearch, FindsChatTemplates) {
    const auto has = [](const std::optional<JSONValue> &config, std::vector<std::string> files) {
        return HubDiscovery::hasChatTemplate(config ? &*config : nullptr, files);
    };
    EXPECT_TRUE(has(
        JSONValue::object({{"tokenizer_config", JSONValue::object({{"chat_template", "{{x}}"}})}}),
        {}));
    // A template key holding null counts as no template, and so does an empty string in
    // chat_template_jinja below. An empty array in processor_config does count.
    EXPECT_FALSE(has(
        JSONValue::object({{"tokenizer_config", JSONValue::object({{"chat_template", nullptr}})}}),
        {}));
    EXPECT_TRUE(has(JSONValue::object({{"chat_template_jinja", "t"}}), {}));
    EXPECT_FALSE(has(JSONValue::object({{"chat_template_jinja", ""}}), {}));
    EXPECT_TRUE(has(
        JSONValue::object(
            {{"processor_config", JSONValue::object({{"chat_template", JSONValue::array({})}})}}),
        {}));
    EXPECT_TRUE(has(std::nullopt, {"chat_template.json"}));
    // A template file inside a subfolder does not count.
    EXPECT_FALSE(has(std::nullopt, {"sub/chat_template.jinja"}));
}

// Builds a listing element that reads as a supported 4-bit model. Entries in `extra` replace the
// default under the same key; passing nullptr leaves the key in place with a JSON null.
JSONValue listed(std::string id, std::vector<std::pair<std::string_view, JSONValue>> extra = {}) {
    JSONValue item = JSONValue::object(
        {{"id", std::move(id)},
         {"sha", std::string(40, 'a')},
         {"library_name", "mlx"},
         {"pipeline_tag", "text-generation"},
         {"tags", JSONValue::array({"mlx", "license:mit", 7})},
         {"downloads", 120},
         {"likes", 3},
         {"lastModified", "2026-01-02T03:04:05.000Z"},
         {"gated", false},
         {"safetensors", JSONValue::object({{"total", 8'000'000'000}})},
         {"config", JSONValue::object({{"model_type", "llama"},
                                       {"quantization", JSONValue::object({{"bits", 4}})}})}});
    for (auto &[key, value] : extra) {
        item.set(key, std::move(value));
    }
    return item;
}

TEST(HubSearch, ReadsListingElements) {
    const auto result = HubDiscovery::searchResult(listed("mlx-community/Llama-4bit"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->author, "mlx-community");
    EXPECT_EQ(result->name, "Llama-4bit");
    EXPECT_EQ(result->tags, (std::vector<std::string>{"mlx", "license:mit"}));
    EXPECT_EQ(result->quantizationBits, 4);
    // 8'000'000'000 parameters at 4 bits are 4'000'000'000 bytes; the estimate is 4'500'000'000,
    // which comes to 4.5 bits for each parameter.
    EXPECT_EQ(result->estimatedBytes, 4'500'000'000);
    EXPECT_EQ(result->downloads, 120);
    EXPECT_EQ(result->modelType, "llama");
    // Reading an element leaves a placeholder verdict. The real one comes from preliminaryVerdict,
    // and results returned by search already carry it.
    EXPECT_EQ(result->preliminary, HubCompatibility::unsupported("Not checked yet."));

    // An "id" that is not a string is passed over in favour of "modelId". Missing fields leave the
    // size empty and the repository ungated instead of rejecting the element.
    const auto byModelID =
        HubDiscovery::searchResult(JSONValue::object({{"id", 12}, {"modelId", "org/by-model-id"}}));
    ASSERT_TRUE(byModelID);
    EXPECT_EQ(byModelID->repo, "org/by-model-id");
    EXPECT_EQ(byModelID->estimatedBytes, std::nullopt);
    EXPECT_FALSE(byModelID->isGated);

    const auto unknownBits = HubDiscovery::searchResult(
        listed("org/m", {{"config", JSONValue::object({{"model_type", "llama"}})}}));
    // With no known bit width the estimate takes 2 bytes for each parameter: 8'000'000'000 * 2.
    EXPECT_EQ(unknownBits->estimatedBytes, 16'000'000'000);
    // An absurd parameter count stops the estimate at the largest size.
    const auto absurd = HubDiscovery::searchResult(
        listed("org/m", {{"safetensors", JSONValue::object({{"total", 8.9e18}})},
                         {"config", JSONValue::object({{"model_type", "llama"}})}}));
    EXPECT_EQ(absurd->estimatedBytes, std::numeric_limits<std::int64_t>::max());
    // Twice -8.9e18 lies below the smallest 64-bit integer, about -9.2e18, so the estimate stops
    // at that end instead of wrapping round.
    const auto negative = HubDiscovery::searchResult(
        listed("org/m", {{"safetensors", JSONValue::object({{"total", -8.9e18}})},
                         {"config", JSONValue::object({{"model_type", "llama"}})}}));
    EXPECT_EQ(negative->estimatedBytes, std::numeric_limits<std::int64_t>::min());

    for (const std::string &bad :
         std::vector<std::string>{"a/b/c", "a/", ".a/b", "a/b..c", "a/\u00e9t\u00e9"}) {
        EXPECT_FALSE(HubDiscovery::searchResult(listed(bad))) << bad;
    }
    EXPECT_FALSE(HubDiscovery::searchResult(JSONValue("org/model")));
}

TEST(HubSearch, GivesPreliminaryVerdicts) {
    const HubDiscovery &hub = publicHub();
    // The optional is dereferenced without a check, so the items passed in must have a valid
    // repository name.
    const auto verdict = [&](const JSONValue &item) {
        return hub.preliminaryVerdict(*HubDiscovery::searchResult(item));
    };
    EXPECT_EQ(
        verdict(listed("o/m")),
        HubCompatibility::supported(false, {"Preliminary: based on the search listing only."}));
    // A string such as "auto" counts as gated, just as true would. The item also needs custom
    // code, which shows that gating is reported first.
    EXPECT_EQ(verdict(listed("o/m", {{"gated", "auto"},
                                     {"tags", JSONValue::array({"mlx", "custom_code"})}}))
                  .reason(),
              "This repository is gated: its publisher requires an account and an accepted "
              "agreement. Zorva uses no Hugging Face account.");
    EXPECT_EQ(verdict(listed("o/m", {{"tags", JSONValue::array({"mlx", "custom_code"})}})).reason(),
              "This model needs custom code, which Zorva never executes.");
    EXPECT_EQ(verdict(listed("o/m", {{"config", nullptr}})).reason(),
              "The Hub does not list this repository's architecture; open it to check.");
    // The expected reason is taken from the hub's own runtime support, so this check does not
    // depend on the wording used there.
    EXPECT_EQ(verdict(listed("o/m", {{"config", JSONValue::object({{"model_type", "mystery"}})}}))
                  .reason(),
              hub.runtimeSupport.verdict("mystery", false).reason());
    // Library name and tags are both replaced, because the defaults name mlx in each of them.
    EXPECT_EQ(
        verdict(listed("o/m", {{"library_name", "transformers"}, {"tags", JSONValue::array({})}}))
            .reason(),
        "This repository is not an MLX conversion (it holds weights for another framework).");
}

class HubSearchServerTest : public ::testing::Test {
protected:
    HubSearchQuery mlxQuery() const {
        HubSearchQuery q = query("llama");
        q.limit = 50;
        return q;
    }
    // Cuts the address down to path and query, the form under which the fake server stores its
    // replies.
    std::string target() const {
        const std::string address = hub.searchURL(mlxQuery()).string();
        return address.substr(address.find("/api/models"));
    }

    // Members are initialised in the order they are declared, and the hub's initialiser uses the
    // server, so the server must stay first.
    FakeHub server;
    HubDiscovery hub{server.transport, server.endpoint(), RuntimeSupport::installed()};
};

TEST_F(HubSearchServerTest, ListsFiltersAndKeepsTheHubsOrder) {
    // The estimated sizes are 4.5 GB for the first element, 16 GB for the second and none for the
    // third. The last two elements are dropped: one name contains a space, and 42 is not an
    // object.
    JSONValue::Array page{
        listed("o/four-bit"),
        listed("o/unknown-bits", {{"config", JSONValue::object({{"model_type", "llama"}})}}),
        listed("o/no-size", {{"safetensors", nullptr}}),
        listed(
            "o/eight-bit",
            {{"config", JSONValue::object({{"model_type", "llama"},
                                           {"quantization", JSONValue::object({{"bits", 8}})}})}}),
        listed("bad name/x"),
        JSONValue(42),
    };
    server.set(target(),
               FakeHub::Reply{200,
                              JSONValue(page).serialized(),
                              {{"Link", "<" + server.url("/api/models?p=2") + ">; rel=\"next\""}}});
    const auto names = [](const std::vector<HubSearchResult> &results) {
        std::vector<std::string> out;
        for (const auto &r : results) {
            out.push_back(r.repo);
        }
        return out;
    };
    EXPECT_EQ(
        names(hub.search(mlxQuery())),
        (std::vector<std::string>{"o/four-bit", "o/unknown-bits", "o/no-size", "o/eight-bit"}));
    // One request: the next page is never read.
    EXPECT_EQ(server.requests().size(), 1u);
    // This sends a second request, so it has to come after the request count is checked.
    EXPECT_TRUE(hub.search(mlxQuery())[0].preliminary.isSupported());

    // The filters leave the address unchanged, so the same stored reply serves each query and the
    // filtering is done on the results. Here "o/no-size" stays because its configuration still
    // says 4 bits, while "o/unknown-bits" is dropped for having no width.
    HubSearchQuery fourBits = mlxQuery();
    fourBits.quantizationBits = 4;
    EXPECT_EQ(names(hub.search(fourBits)), (std::vector<std::string>{"o/four-bit", "o/no-size"}));
    HubSearchQuery small = mlxQuery();
    // A result of unknown size passes both the upper and the lower size limit, so "o/no-size"
    // appears in this list and in the next one.
    small.maxBytes = 5'000'000'000;
    EXPECT_EQ(names(hub.search(small)), (std::vector<std::string>{"o/four-bit", "o/no-size"}));
    HubSearchQuery large = mlxQuery();
    large.minBytes = 5'000'000'000;
    EXPECT_EQ(names(hub.search(large)),
              (std::vector<std::string>{"o/unknown-bits", "o/no-size", "o/eight-bit"}));
}

TEST_F(HubSearchServerTest, FailsOnAnswersOfTheWrongShape) {
    server.set(target(), "{\"models\":[]}");
    try {
        (void)hub.search(mlxQuery());
        ADD_FAILURE() << "an object was read as a list";
    } catch (const HubError &error) {
        EXPECT_EQ(error.errorDescription(),
                  "Hugging Face returned something unexpected: the search did not return a list");
    }
    // A list of unusable elements is a valid, empty answer; an error is raised just when the
    // answer as a whole is not a list.
    server.set(target(), "[1, \"x\", null]");
    EXPECT_TRUE(hub.search(mlxQuery()).empty());
    server.set(target(), FakeHub::Reply{403, "{}"});
    try {
        (void)hub.search(mlxQuery());
        ADD_FAILURE() << "a refused search succeeded";
    } catch (const HubError &error) {
        // A 403 is reported as not found, and the error carries the path without its query string.
        EXPECT_EQ(error, HubError::notFound("/api/models"));
    }
}

} // namespace hubSearchTests
} // namespace
} // namespace zorva::local
