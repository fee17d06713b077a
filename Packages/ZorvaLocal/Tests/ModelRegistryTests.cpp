/*
 * Checks how a registry joins a catalogue with the installed models and then answers lookups,
 * searches, filters and sorts over the joined entries. Small builders turn cards into catalogues
 * and installed models, and results are reduced to lists of ids so that both content and order are
 * compared. Most cards differ from a common valid card in just the fields under test, so an
 * expected list follows from those changes. One test also covers equality and hashing of download
 * plans, catalogues and filters.
 */
#include "CatalogCards.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace modelRegistryTests {

using Origin = ModelCatalog::Origin;
using Sort = ModelRegistry::Sort;
using testing::sha;
using testing::validCard;

// Only the card and the completeness flag vary; the other fields are fixed because the tests here
// do not depend on them.
InstalledModel installedModel(LocalModelCard card, bool complete = true) {
    return InstalledModel{std::move(card), "/models", 0, std::nullopt, complete};
}

// Keeps the given order and any duplicate ids, which the join test relies on. The date is a fixed
// default, so catalogues built from the same cards do not differ by time.
ModelCatalog catalogOf(const std::vector<LocalModelCard> &cards) {
    std::vector<ModelCatalog::Entry> entries;
    for (const auto &card : cards) {
        entries.push_back({card, Origin::bundled});
    }
    return ModelCatalog(core::Date{}, std::move(entries));
}

// Keeps order and duplicates, so a comparison also checks sorting and repeated entries.
std::vector<std::string> ids(const std::vector<ModelRegistry::Entry> &entries) {
    std::vector<std::string> out;
    for (const auto &entry : entries) {
        out.push_back(entry.card.id);
    }
    return out;
}

std::vector<std::string> ids(const std::vector<LocalModelCard> &cards) {
    std::vector<std::string> out;
    for (const auto &card : cards) {
        out.push_back(card.id);
    }
    return out;
}

TEST(ModelRegistryTest, EmptyRegistry) {
    const ModelRegistry registry(ModelCatalog(), {});
    EXPECT_TRUE(registry.entries().empty());
    EXPECT_TRUE(registry.families().empty());
    EXPECT_TRUE(registry.tags().empty());
    EXPECT_TRUE(registry.search("").empty());
    EXPECT_TRUE(registry.search("x").empty());
    EXPECT_FALSE(registry.entry("x"));
}

TEST(ModelRegistryTest, JoinsTheCatalogueWithCompleteInstalledModels) {
    // Same revision as the installed copy but another digest for one file, which alone must be
    // enough to offer an update.
    LocalModelCard rehashed = validCard("rehashed");
    rehashed.files[1].sha256 = sha('9');
    // The installed card lacks the digest of its first file, while the catalogue disagrees about
    // the second. The missing digest makes the whole comparison undecided, so no update is offered
    // despite that difference.
    LocalModelCard blobOnly = validCard("blob");
    blobOnly.files[0].sha256.clear();
    LocalModelCard blobCatalog = blobOnly;
    blobCatalog.files[1].sha256 = sha('9');
    LocalModelCard newRevision = validCard("revised");
    newRevision.revision = std::string(40, 'b');
    // Goes into the installed list ahead of the plain "dup" card, so the revision of forty 'c'
    // characters shows which copy was taken.
    LocalModelCard otherFirst = validCard("dup");
    otherFirst.revision = std::string(40, 'c');

    const ModelCatalog catalog =
        catalogOf({validCard("same"), rehashed, blobCatalog, newRevision, validCard("partial"),
                   validCard("dup"), validCard("dup")});
    // The local-only models are listed with zeta before alpha, yet the expected entries have them
    // sorted after the seven catalogue entries. "half-local" is incomplete and in no catalogue, so
    // it yields no entry at all.
    const std::vector<InstalledModel> installed{installedModel(validCard("same")),
                                                installedModel(validCard("rehashed")),
                                                installedModel(blobOnly),
                                                installedModel(validCard("revised")),
                                                installedModel(validCard("partial"), false),
                                                installedModel(otherFirst),
                                                installedModel(validCard("dup")),
                                                installedModel(validCard("zeta-local")),
                                                installedModel(validCard("alpha-local")),
                                                installedModel(validCard("half-local"), false)};
    const ModelRegistry registry(catalog, installed);

    EXPECT_EQ(ids(registry.entries()),
              (std::vector<std::string>{"same", "rehashed", "blob", "revised", "partial", "dup",
                                        "dup", "alpha-local", "zeta-local"}));
    const auto &e = registry.entries();
    EXPECT_TRUE(e[0].isInstalled);
    EXPECT_FALSE(e[0].updateAvailable);
    EXPECT_TRUE(e[1].updateAvailable);
    EXPECT_FALSE(e[2].updateAvailable) << "an installed file without SHA-256 decides nothing";
    EXPECT_TRUE(e[3].updateAvailable);
    // An incomplete copy counts as not installed, so its revision is not reported either, but the
    // catalogue entry stays.
    EXPECT_FALSE(e[4].isInstalled);
    EXPECT_FALSE(e[4].installedRevision);
    EXPECT_EQ(e[5].installedRevision, std::string(40, 'c')) << "the first installed copy wins";
    EXPECT_EQ(e[7].origin, std::nullopt);
    EXPECT_TRUE(e[7].isInstalled);
    EXPECT_EQ(e[7].installedRevision, std::string(40, 'a'));
    // With two catalogue entries of the same id, lookup returns a pointer to the first one in the
    // registry's own list.
    EXPECT_EQ(registry.entry("dup"), &e[5]);
    // The catalogue's card wins over the installed one, which has a different digest for the
    // second file. The next check shows that ids are case-sensitive, unlike tags and families.
    EXPECT_EQ(registry.model("rehashed"), rehashed);
    EXPECT_FALSE(registry.model("Same"));
    // "dup" appears twice because both catalogue entries are compared with the same installed
    // copy, whose revision differs from theirs.
    EXPECT_EQ(ids(registry.updatesAvailable()),
              (std::vector<std::string>{"rehashed", "revised", "dup", "dup"}));
    EXPECT_EQ(ids(registry.installedFirst()).front(), "same");
    // Eight of the nine entries are installed, so the one that is not lands at index 8.
    EXPECT_EQ(ids(registry.installedFirst())[8], "partial");
}

TEST(ModelRegistryTest, FamiliesTagsAndSearch) {
    LocalModelCard a = validCard("a");
    a.displayName = "Qwen Small";
    a.family = "Qwen";
    a.tags = {"Coding", "general", "zeta"};
    LocalModelCard b = validCard("b");
    b.family = "qwen";
    b.tags = {"coding", "reasoning", "alpha"};
    LocalModelCard c = validCard("c");
    c.family = "Llama";
    // When set, this takes the place of the family: "Llama" does not appear in the expected family
    // list.
    c.modelFamily = "Caf\u00e9";
    c.publisher = "Acme";
    const ModelRegistry registry(catalogOf({a, b, c}), {});

    // Spellings that differ in case are listed separately, yet looking up a family ignores case
    // and finds the models of both.
    EXPECT_EQ(registry.families(), (std::vector<std::string>{"Caf\u00e9", "Qwen", "qwen"}));
    EXPECT_EQ(ids(registry.models("QWEN")), (std::vector<std::string>{"a", "b"}));
    // Three tags come first in an order that is not alphabetical, and the remaining ones follow
    // alphabetically. "Coding" and "coding" merge into one lowercase tag.
    EXPECT_EQ(registry.tags(),
              (std::vector<std::string>{"general", "reasoning", "coding", "alpha", "zeta"}));
    EXPECT_EQ(ids(registry.modelsTagged("CODING")), (std::vector<std::string>{"a", "b"}));
    // The text is split at whitespace and each word must match, in either order and ignoring case.
    // Model b matches "qwen" but not "small", so only a remains.
    EXPECT_EQ(ids(registry.search("  small   QWEN ")), std::vector<std::string>{"a"});
    // The two words match different fields, publisher and model family, so a match need not come
    // from a single field.
    EXPECT_EQ(ids(registry.search("acme caf\u00e9")), std::vector<std::string>{"c"});
    EXPECT_TRUE(registry.search("cafe").empty()) << "no diacritic folding";
    // Text with nothing but whitespace places no condition and returns all three models.
    EXPECT_EQ(registry.search(" \t ").size(), 3u);
}

TEST(ModelRegistryTest, FiltersTestEveryCondition) {
    LocalModelCard vision = validCard("vision");
    vision.capabilities = {core::Capability::text, core::Capability::vision};
    vision.architecture = "qwen2";
    vision.tags = {"Vision"};
    LocalModelCard experimental = validCard("experimental");
    experimental.status = ModelStatus::experimental;
    // 20 GiB, chosen to exceed the 16 GiB device used further down.
    LocalModelCard huge = validCard("huge", std::int64_t{20} << 30);
    const ModelRegistry registry(catalogOf({vision, experimental, huge}),
                                 std::vector<InstalledModel>{installedModel(experimental)});

    ModelRegistry::Filter filter;
    EXPECT_EQ(registry.filtered(std::nullopt, ModelRegistry::Filter::none()).size(), 3u);
    // An empty set differs from an unset one: unset places no condition on status, while empty
    // accepts no status and so matches nothing.
    filter.statuses = std::set<ModelStatus>{};
    EXPECT_TRUE(registry.filtered(std::nullopt, filter).empty());
    filter.statuses = {{ModelStatus::experimental}};
    EXPECT_EQ(ids(registry.filtered(std::nullopt, filter)),
              std::vector<std::string>{"experimental"});
    // Reset before each new condition, since one left over from the previous check would also
    // narrow the result.
    filter = {};
    filter.capabilities = {core::Capability::vision};
    EXPECT_EQ(ids(registry.filtered(std::nullopt, filter)), std::vector<std::string>{"vision"});
    filter = {};
    filter.tags = {"vISION"};
    EXPECT_EQ(ids(registry.filtered(std::nullopt, filter)), std::vector<std::string>{"vision"});
    filter = {};
    filter.installedOnly = true;
    EXPECT_EQ(ids(registry.filtered(std::nullopt, filter)),
              std::vector<std::string>{"experimental"});

    filter = {};
    // The device has 16 GiB in total, so the 20 GiB model cannot fit and drops out, while the two
    // small ones remain.
    filter.fitsDevice = ModelRegistry::DeviceContext{
        DeviceFacts{DeviceFacts::Platform::linux, "Box", "6.8", std::int64_t{16} << 30},
        MemoryReading{std::int64_t{16} << 30, std::nullopt, std::nullopt}, ThermalLevel::nominal,
        RuntimeSupport{"R", {"llama"}, {"qwen2"}}};
    EXPECT_EQ(ids(registry.filtered(std::nullopt, filter)),
              (std::vector<std::string>{"vision", "experimental"}));
    // Text and filter apply together: the device filter leaves two models and the text keeps one
    // of them.
    EXPECT_EQ(ids(registry.query("vision", filter, std::nullopt, true, {})),
              std::vector<std::string>{"vision"});
}

// Built twice from the same parts, each value equals and hashes like its twin; one field
// changed makes it another value with another hash.
TEST(ModelRegistryTest, EqualValuesHashAlike) {
    // Builds a new plan on each call, so twins are compared by content and not by identity. A name
    // that matches no branch leaves the plan as built.
    const auto plan = [](std::string_view changed) {
        DownloadPlan value =
            DownloadPlan::fromCard(validCard("tiny"), ModelSourcePolicy::mirrorThenHub);
        if (changed == "file") {
            value.files[1].size += 1;
        } else if (changed == "source") {
            value.sources.pop_back();
        }
        return value;
    };
    const auto catalog = [](std::string_view changed) {
        ModelCatalog::Entry entry{validCard("a"), ModelCatalog::Origin::bundled};
        if (changed == "origin") {
            entry.origin = ModelCatalog::Origin::onlineCatalog;
        }
        // A shift of one second must already count as a different catalogue, even with identical
        // entries.
        return ModelCatalog(changed == "date" ? core::Date{} + std::chrono::seconds(1)
                                              : core::Date{},
                            {entry, {validCard("b"), ModelCatalog::Origin::bundled}});
    };
    const auto filter = [](std::string_view changed) {
        ModelRegistry::Filter value;
        value.statuses = {{ModelStatus::verified}};
        value.tags = {"chat", "code"};
        // The thermal level sits inside this nested context, so equality and hashing must reach
        // into it to notice the change.
        value.fitsDevice = ModelRegistry::DeviceContext{
            DeviceFacts{DeviceFacts::Platform::linux, "Box", "6.8", std::int64_t{16} << 30},
            MemoryReading{std::int64_t{16} << 30, std::nullopt, std::nullopt},
            changed == "thermal" ? ThermalLevel::serious : ThermalLevel::nominal,
            RuntimeSupport{"R", {"llama"}, {"qwen2"}}};
        if (changed == "tags") {
            value.tags.erase("code");
        }
        return value;
    };
    // Takes the value type from the builder's result to select its std::hash. A misspelled field
    // name would change nothing and fail the inequality checks. Unequal values may share a hash in
    // general, so the last check holds for these particular values and could need another change
    // if the hash function is altered.
    const auto alike = [](const auto &make, std::string_view changed) {
        using T = std::remove_cvref_t<decltype(make(""))>;
        const std::hash<T> hash;
        EXPECT_EQ(make(""), make(""));
        EXPECT_EQ(hash(make("")), hash(make("")));
        EXPECT_NE(make(changed), make("")) << changed;
        EXPECT_NE(hash(make(changed)), hash(make(""))) << changed;
    };
    alike(plan, "file");
    alike(plan, "source");
    alike(catalog, "origin");
    alike(catalog, "date");
    alike(filter, "thermal");
    alike(filter, "tags");
}

TEST(ModelRegistryTest, SortingKeepsKeylessEntriesLast) {
    LocalModelCard a = validCard("a");
    a.displayName = "beta";
    a.parameterCount = 7;
    // Has neither a parameter count nor a speed, which makes it the keyless entry in both of those
    // sorts.
    LocalModelCard b = validCard("b", 5000);
    b.displayName = "Alpha";
    LocalModelCard c = validCard("c", 10);
    c.displayName = "gamma";
    c.parameterCount = 7;
    // Supplies a speed of 20, which is used when no measured run exists for the model.
    c.verified = VerifiedRecord{"d", "m", "Linux", "6.8", 20, 0, {}, {}};
    LocalModelCard d = validCard("d");
    d.displayName = "delta";
    d.parameterCount = 9;
    const ModelRegistry registry(catalogOf({a, b, c, d}), {});
    const auto order = [&](Sort sort, bool ascending, std::vector<ModelMeasurement> runs = {}) {
        return ids(registry.sorted(std::nullopt, sort, ascending, runs));
    };
    EXPECT_EQ(order(Sort::name, true), (std::vector<std::string>{"b", "a", "d", "c"}));
    // Sizes are 5000 for b and 10 for c, with the default for a and d in between; that tie keeps a
    // ahead of d.
    EXPECT_EQ(order(Sort::size, false), (std::vector<std::string>{"b", "a", "d", "c"}));
    EXPECT_EQ(order(Sort::parameters, false), (std::vector<std::string>{"d", "a", "c", "b"}));
    // Models a and c both have 7 and keep the same order in both directions, and b stays last.
    // Descending order is therefore not simply the ascending list reversed.
    EXPECT_EQ(order(Sort::parameters, true), (std::vector<std::string>{"a", "c", "d", "b"}));
    const std::vector<ModelMeasurement> runs{{"a", 30, {}, {}, "", "", "", {}},
                                             {"a", 45, {}, {}, "", "", "", {}},
                                             {"d", 25, {}, {}, "", "", "", {}}};
    // Model a ranks above d's 25 whether 30 or 45 counts, and c follows with its recorded 20.
    // Ascending turns these three around but still leaves b at the end.
    EXPECT_EQ(order(Sort::measuredSpeed, false, runs),
              (std::vector<std::string>{"a", "d", "c", "b"}));
    EXPECT_EQ(order(Sort::measuredSpeed, true, runs),
              (std::vector<std::string>{"c", "d", "a", "b"}));
    // Without a sort key the catalogue order is kept.
    EXPECT_EQ(ids(registry.query("", {}, std::nullopt, true, {})),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(title(Sort::size), "Download size");
    EXPECT_EQ(core::fromRawValue<Sort>("measuredSpeed"), Sort::measuredSpeed);
    // Raw values must match exactly, including case; an unknown one gives no value instead of a
    // default.
    EXPECT_EQ(core::fromRawValue<Sort>("Name"), std::nullopt);
}

} // namespace modelRegistryTests
} // namespace
} // namespace zorva::local
