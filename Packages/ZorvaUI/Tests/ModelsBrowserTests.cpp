// The catalogue browser's computations over registries the tests build: no widgets, no I/O.

#include "CatalogCards.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace modelsBrowserTests {

using local::CompatibilityClass;
using local::DownloadStatus;
using local::ModelStatus;
using Kind = DownloadStatus::Phase::Kind;

// One catalogue card of a test world and what the on-device state says of it.
struct Model {
    // Key for the statuses, fits and contexts of World, so it must be unique within one world.
    std::string id;
    ModelStatus status = ModelStatus::verified;
    CompatibilityClass fit = CompatibilityClass::compatible;
    std::optional<std::int64_t> parameters{};
    std::int64_t weightBytes = 1000;
    std::vector<std::string> tags{};
    bool installed = false;
    // Unset means that the card has no download status at all, which is different from a completed
    // or cancelled one.
    std::optional<Kind> job{};
    // False makes the report leave out its recommended context, which the fits filter requires
    // besides a usable fit.
    bool hasContext = true;
    // Empty keeps the display name that validCard gave the card.
    std::string name{};
};

// Builds a registry from the short model descriptions and keeps the other facts in maps by model
// id. inputs() hands the browser these facts with a callback to report(), so a test decides what
// the device says of each card and can count how often it was asked.
class World {
public:
    explicit World(const std::vector<Model> &models) {
        std::vector<local::ModelCatalog::Entry> entries;
        std::vector<local::InstalledModel> installed;
        for (const Model &m : models) {
            local::LocalModelCard card = local::testing::validCard(m.id, m.weightBytes);
            card.status = m.status;
            card.parameterCount = m.parameters;
            card.tags = m.tags;
            if (!m.name.empty()) {
                card.displayName = m.name;
            }
            // The order of the descriptions becomes the order of the registry, which many expected
            // lists below rely on, also for ties.
            entries.push_back({card, local::ModelCatalog::Origin::bundled});
            if (m.installed) {
                installed.push_back(local::InstalledModel{card, "/models/" + m.id, card.totalBytes,
                                                          std::nullopt, true});
            }
            if (m.job) {
                DownloadStatus status;
                status.id = m.id;
                // A failed phase carries an error and so comes from its own factory; the other
                // kinds are built from the kind alone.
                status.phase =
                    *m.job == Kind::failed
                        ? DownloadStatus::Phase::failed(local::DownloadError::invalidPlan("test"))
                        : DownloadStatus::Phase(*m.job);
                statuses[m.id] = status;
            }
            fits[m.id] = m.fit;
            contexts[m.id] = m.hasContext;
        }
        // The registry takes the finished lists of cards and installed models, so it is put
        // together after the loop.
        registry = local::ModelRegistry(local::ModelCatalog(core::Date{}, entries), installed);
    }

    // Counts the call and answers from the maps. Both lookups use at(), which throws for an
    // unknown id, so a test that replaces the registry must keep to the ids the world was built
    // with.
    [[nodiscard]] local::CompatibilityReport report(const local::LocalModelCard &card) const {
        ++asked[card.id];
        local::CompatibilityReport report;
        report.modelID = card.id;
        report.compatibility = fits.at(card.id);
        if (contexts.at(card.id)) {
            report.recommendedContext = 4096;
        }
        return report;
    }

    // The callback captures this world by address: the world must stay in place and outlive the
    // inputs made from it.
    [[nodiscard]] BrowserInputs inputs() const {
        return BrowserInputs{registry, statuses,
                             [this](const local::LocalModelCard &card) { return report(card); },
                             favorites, measurements};
    }

    local::ModelRegistry registry;
    std::map<std::string, DownloadStatus> statuses;
    std::map<std::string, CompatibilityClass> fits;
    std::map<std::string, bool> contexts;
    std::set<std::string> favorites;
    std::vector<local::ModelMeasurement> measurements;
    // How often each card's report was asked for.
    mutable std::map<std::string, int> asked;
};

// Reduces entries to their ids in list order, so a comparison checks both the choice and the
// order.
std::vector<std::string> ids(const std::vector<ModelsBrowser::Entry> &entries) {
    std::vector<std::string> out;
    for (const auto &entry : entries) {
        out.push_back(entry.card.id);
    }
    return out;
}

using Ids = std::vector<std::string>;

// These starting values matter to later tests: a fresh browser lists installed models, so tests of
// other categories select one first.
TEST(ModelsBrowser, startsOnInstalledWithNothingActive) {
    const ModelsBrowser browser;
    EXPECT_EQ(browser.category(), ModelCategory::installed);
    EXPECT_TRUE(browser.search().empty());
    EXPECT_FALSE(browser.sort());
    EXPECT_TRUE(browser.ascending());
    EXPECT_FALSE(browser.showsAll());
    EXPECT_EQ(browser.activeFilterCount(), 0);
}

// A job counts here while it is unfinished, and a failed or paused one still does. Card c has a
// completed job but no installed record, d was cancelled and i has neither, so these three are
// left out.
TEST(ModelsBrowser, installedListsInstalledModelsAndUnfinishedJobsInRegistryOrder) {
    const World world({{.id = "a", .job = Kind::paused},
                       {.id = "b", .installed = true},
                       {.id = "c", .job = Kind::completed},
                       {.id = "d", .job = Kind::cancelled},
                       {.id = "e", .job = Kind::failed},
                       {.id = "f", .job = Kind::downloading},
                       {.id = "g", .job = Kind::preparing},
                       {.id = "h", .job = Kind::verifying},
                       {.id = "i"}});
    EXPECT_EQ(ids(ModelsBrowser::base(ModelCategory::installed, world.inputs())),
              (Ids{"a", "b", "e", "f", "g", "h"}));
}

TEST(ModelsBrowser, baseListsOfEachCategory) {
    const World world({
        {.id = "small-fit", .fit = CompatibilityClass::excellentFit, .parameters = 3'000'000'000},
        {.id = "big-ok", .fit = CompatibilityClass::compatible, .parameters = 8'000'000'000},
        {.id = "big-fit", .fit = CompatibilityClass::excellentFit, .parameters = 7'000'000'000},
        {.id = "twin-fit", .fit = CompatibilityClass::excellentFit, .parameters = 3'000'000'000},
        {.id = "heavy", .fit = CompatibilityClass::memoryIntensive, .tags = {"Vision"}},
        {.id = "unrun",
         .status = ModelStatus::experimental,
         .fit = CompatibilityClass::excellentFit,
         .tags = {"coding"}},
        {.id = "nope", .fit = CompatibilityClass::unsupported, .tags = {"vision", "reasoning"}},
        {.id = "bare-ok", .fit = CompatibilityClass::compatible},
    });
    // Recommended puts fit before size: big-fit (7 billion parameters) leads small-fit and
    // twin-fit (3 billion each, kept in registry order), and big-ok follows them despite its 8
    // billion because its fit is lower. bare-ok has no count and comes last. For vision, the tag
    // "Vision" matches despite its capital, while nope has the tag but drops out as unsupported,
    // which also leaves reasoning empty.
    const struct {
        ModelCategory category;
        Ids expected;
    } cases[] = {
        {ModelCategory::recommended, {"big-fit", "small-fit", "twin-fit", "big-ok", "bare-ok"}},
        {ModelCategory::all,
         {"small-fit", "big-ok", "big-fit", "twin-fit", "heavy", "unrun", "nope", "bare-ok"}},
        {ModelCategory::vision, {"heavy"}},
        {ModelCategory::coding, {"unrun"}},
        {ModelCategory::reasoning, {}},
        {ModelCategory::lightweight, {}},
        {ModelCategory::experimental, {"unrun"}},
        {ModelCategory::installed, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ids(ModelsBrowser::base(c.category, world.inputs())), c.expected)
            << core::rawValue(c.category);
    }
    // Reasoning and lightweight have no cards and disappear, but installed stays although it is
    // empty too. The result has its own order, with coding before vision, unlike the table above.
    EXPECT_EQ(
        ModelsBrowser::visibleCategories(world.inputs()),
        (std::vector{ModelCategory::installed, ModelCategory::recommended, ModelCategory::all,
                     ModelCategory::coding, ModelCategory::vision, ModelCategory::experimental}));
}

// With no cards at all the other categories are empty and hidden, so installed is the one left to
// select.
TEST(ModelsBrowser, anEmptyRegistryStillOffersInstalled) {
    const World world({});
    EXPECT_EQ(ModelsBrowser::visibleCategories(world.inputs()),
              std::vector{ModelCategory::installed});
}

TEST(ModelsBrowser, recommendedOrderSurvivesASearchAndASortReplacesIt) {
    const World world({
        {.id = "code-7b-ok",
         .fit = CompatibilityClass::compatible,
         .parameters = 7'000'000'000,
         .name = "Zeta Code 7B"},
        {.id = "code-3b-fit",
         .fit = CompatibilityClass::excellentFit,
         .parameters = 3'000'000'000,
         .name = "Alpha Code 3B"},
        {.id = "chat-7b-fit",
         .fit = CompatibilityClass::excellentFit,
         .parameters = 7'000'000'000,
         .name = "Chat 7B"},
    });
    ModelsBrowser browser;
    browser.select(ModelCategory::recommended);
    EXPECT_EQ(ids(browser.entries(world.inputs())),
              (Ids{"chat-7b-fit", "code-3b-fit", "code-7b-ok"}));
    // The search drops the chat model and leaves the other two in recommended order, best fit
    // first.
    browser.setSearch("code");
    EXPECT_EQ(ids(browser.entries(world.inputs())), (Ids{"code-3b-fit", "code-7b-ok"}));
    // Letter case and extra spaces don't count: this finds "Zeta Code 7B" and not "Alpha Code 3B".
    browser.setSearch("  CODE   7b ");
    EXPECT_EQ(ids(browser.entries(world.inputs())), (Ids{"code-7b-ok"}));
    // A search of spaces alone behaves like no search, so the three cards are back.
    browser.setSearch("   ");
    EXPECT_EQ(ids(browser.entries(world.inputs())).size(), 3U);
    browser.setSearch("");
    // By name the order is Alpha, Chat, Zeta, which puts the 3B model before the better placed 7B
    // one: a chosen sort replaces the recommended order rather than refining it.
    browser.setSort(ModelsBrowser::Sort::name);
    EXPECT_EQ(ids(browser.entries(world.inputs())),
              (Ids{"code-3b-fit", "chat-7b-fit", "code-7b-ok"}));
    browser.setAscending(false);
    EXPECT_EQ(ids(browser.entries(world.inputs())),
              (Ids{"code-7b-ok", "chat-7b-fit", "code-3b-fit"}));
    // The direction is still descending here, yet the recommended order comes back as it was at
    // first. The direction applies to a chosen sort, not to this order.
    browser.setSort(std::nullopt);
    EXPECT_EQ(ids(browser.entries(world.inputs())),
              (Ids{"chat-7b-fit", "code-3b-fit", "code-7b-ok"}));
}

// Each filter is tried alone over cards that differ in one respect from the plain one, so an
// expected list shows which fact the filter reads.
TEST(ModelsBrowser, filtersEachKeepTheirCards) {
    World world({
        {.id = "plain"},
        {.id = "unrun", .status = ModelStatus::experimental},
        {.id = "refused", .status = ModelStatus::unsupported},
        {.id = "heavy-no-context", .fit = CompatibilityClass::memoryIntensive, .hasContext = false},
        {.id = "trial-with-context", .fit = CompatibilityClass::experimental},
        {.id = "nope", .fit = CompatibilityClass::unsupported},
    });
    // The set holds these as nope, unrun, but the expected list has unrun first: the result
    // follows the registry and not the set.
    world.favorites = {"unrun", "nope"};
    const Ids all{"plain", "unrun", "refused", "heavy-no-context", "trial-with-context", "nope"};
    // Status and fit are separate facts. The verified filter keeps nope, whose fit is unsupported,
    // and the experimental one skips trial-with-context, where just the fit is experimental. The
    // fits filter keeps refused, whose status is unsupported but whose fit is compatible, and
    // drops heavy-no-context for its missing context and nope for its fit.
    const struct {
        const char *name;
        std::function<void(ModelsBrowser &)> set;
        Ids expected;
    } cases[] = {
        {"none", [](ModelsBrowser &) {}, all},
        {"favourites", [](ModelsBrowser &b) { b.setFavoritesOnly(true); }, {"unrun", "nope"}},
        {"verified",
         [](ModelsBrowser &b) { b.setStatus(ModelStatusFilter::verified); },
         {"plain", "heavy-no-context", "trial-with-context", "nope"}},
        {"experimental",
         [](ModelsBrowser &b) { b.setStatus(ModelStatusFilter::experimental); },
         {"unrun"}},
        {"fits",
         [](ModelsBrowser &b) { b.setFitsOnly(true); },
         {"plain", "unrun", "refused", "trial-with-context"}},
        // No test card names a mirror address.
        {"mirror", [](ModelsBrowser &b) { b.setSource(ModelSourceFilter::mirror); }, {}},
        {"hub", [](ModelsBrowser &b) { b.setSource(ModelSourceFilter::huggingFace); }, all},
        {"tools", [](ModelsBrowser &b) { b.setCapabilities({"tools"}); }, {}},
    };
    for (const auto &c : cases) {
        // A new browser for each case, because filters add up on one browser.
        ModelsBrowser browser;
        // Nothing in this world is installed or downloading, so the starting category would give
        // an empty list whatever the filter.
        browser.select(ModelCategory::all);
        c.set(browser);
        EXPECT_EQ(ids(browser.entries(world.inputs())), c.expected) << c.name;
    }
}

TEST(ModelsBrowser, sourceAndCapabilityFiltersReadTheCardsFacts) {
    World world({{.id = "mirrored"}, {.id = "hub-only"}, {.id = "tools-ok"}, {.id = "tools-bad"}});
    // The cards are changed on copies and a new registry is built from them, since the Model
    // description has no fields for these facts.
    auto cards = world.registry.entries();
    std::vector<local::ModelCatalog::Entry> entries;
    for (auto &entry : cards) {
        local::LocalModelCard card = entry.card;
        if (card.id == "mirrored") {
            // The mirrored card gets both the permission to redistribute and a mirror address. It
            // then counts as a mirror card and no longer as a Hugging Face one.
            card.redistributable = true;
            card.baseURL = "https://mirror.test/models/mirrored";
        }
        if (card.id == "tools-ok" || card.id == "tools-bad") {
            card.capabilities.push_back(core::Capability::tools);
            card.validation = local::ValidationRecord{};
            // Both cards declare the tools capability, but the recorded tool call succeeded for
            // tools-ok alone. The filter keeps that one, so a declared capability is not enough.
            card.validation->toolCall = card.id == "tools-ok";
        }
        entries.push_back({card, local::ModelCatalog::Origin::bundled});
    }
    // The ids are the same as before, so the world's fits and contexts still answer for the new
    // cards.
    world.registry = local::ModelRegistry(local::ModelCatalog(core::Date{}, entries), {});
    ModelsBrowser browser;
    browser.select(ModelCategory::all);
    browser.setSource(ModelSourceFilter::mirror);
    EXPECT_EQ(ids(browser.entries(world.inputs())), Ids{"mirrored"});
    browser.setSource(ModelSourceFilter::huggingFace);
    EXPECT_EQ(ids(browser.entries(world.inputs())), (Ids{"hub-only", "tools-ok", "tools-bad"}));
    // Set back first, because the mirror and hub filters would otherwise still apply together with
    // the capability one.
    browser.setSource(ModelSourceFilter::any);
    browser.setCapabilities({"tools"});
    EXPECT_EQ(ids(browser.entries(world.inputs())), Ids{"tools-ok"});
}

TEST(ModelsBrowser, filterCountAndClearingLeaveSearchAndSort) {
    ModelsBrowser browser;
    browser.setCapabilities({"coding", "vision"});
    browser.setFitsOnly(true);
    browser.setSource(ModelSourceFilter::mirror);
    browser.setSearch("qwen");
    browser.setSort(ModelsBrowser::Sort::size);
    // Two capabilities count as two, fit and source add one each: 2 + 1 + 1 = 4. The search and
    // the sort don't count.
    EXPECT_EQ(browser.activeFilterCount(), 4);
    browser.setStatus(ModelStatusFilter::verified);
    browser.setFavoritesOnly(true);
    // Status and favourites bring the count from 4 to 6.
    EXPECT_EQ(browser.activeFilterCount(), 6);
    browser.clearFilters();
    EXPECT_EQ(browser.activeFilterCount(), 0);
    EXPECT_EQ(browser.search(), "qwen");
    EXPECT_EQ(browser.sort(), ModelsBrowser::Sort::size);
}

// setCategory changes the category and leaves the list expanded. select also collapses it, even
// when the category is already the one asked for, as the last call shows.
TEST(ModelsBrowser, selectCollapsesTheListEvenForTheSameCategory) {
    ModelsBrowser browser;
    browser.setShowsAll(true);
    browser.setCategory(ModelCategory::all);
    EXPECT_TRUE(browser.showsAll());
    browser.select(ModelCategory::all);
    EXPECT_FALSE(browser.showsAll());
    browser.setShowsAll(true);
    browser.select(ModelCategory::all);
    EXPECT_FALSE(browser.showsAll());
}

TEST(ModelsBrowser, anUnchangedValueNotifiesNobody) {
    ModelsBrowser browser;
    QSignalSpy changed(&browser, &ModelsBrowser::changed);
    QSignalSpy category(&browser, &ModelsBrowser::categoryChanged);
    // This and the next three calls set what a fresh browser already has, so no signal may come.
    browser.setCategory(ModelCategory::installed);
    browser.setSearch("");
    browser.setAscending(true);
    browser.clearFilters();
    EXPECT_EQ(changed.count(), 0);
    browser.select(ModelCategory::vision);
    // One select gives exactly one general signal along with the category's own, so a listener
    // does not work twice for one choice.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(category.count(), 1);
}

// The choice goes by download size among verified cards that fit well. tiny-unrun (1 byte) is
// passed over as experimental and tiny-heavy (10 bytes) as memory intensive, so small wins with
// 500. With no such card the smallest memory-intensive one serves, but not an unsupported one,
// even at 1 byte. With everything installed there is nothing to suggest.
TEST(ModelsBrowser, starterPrefersTheSmallestRecommendableDownload) {
    const struct {
        const char *name;
        std::vector<Model> models;
        std::optional<std::string> expected;
    } cases[] = {
        {"smallest recommendable",
         {{.id = "big", .weightBytes = 9000},
          {.id = "tiny-heavy", .fit = CompatibilityClass::memoryIntensive, .weightBytes = 10},
          {.id = "small", .fit = CompatibilityClass::excellentFit, .weightBytes = 500},
          {.id = "small-twin", .weightBytes = 500},
          {.id = "tiny-unrun", .status = ModelStatus::experimental, .weightBytes = 1}},
         "small"},
        {"only heavy ones",
         {{.id = "heavy-big", .fit = CompatibilityClass::memoryIntensive, .weightBytes = 900},
          {.id = "heavy-small", .fit = CompatibilityClass::memoryIntensive, .weightBytes = 90},
          {.id = "nope", .fit = CompatibilityClass::unsupported, .weightBytes = 1}},
         "heavy-small"},
        {"everything installed",
         {{.id = "a", .installed = true}, {.id = "b", .installed = true}},
         std::nullopt},
    };
    for (const auto &c : cases) {
        const World world(c.models);
        const auto starter = ModelsBrowser::starter(world.inputs());
        EXPECT_EQ(starter ? std::optional(starter->card.id) : std::nullopt, c.expected) << c.name;
    }
}

// A world of many cards with every fit, status, tag, job and size mixed.
std::vector<Model> manyModels(int count) {
    // The lists and the remainders below have different lengths so that the facts combine in many
    // ways, and the same count gives the same world on each run. Card 7, for example, is verified,
    // has 7,000,000 parameters, weighs 359 bytes, is tagged lightweight and has neither a job nor
    // an installed copy.
    static const std::vector<std::string> tags{"reasoning", "coding", "vision", "lightweight"};
    static const std::vector<Kind> jobs{Kind::paused, Kind::completed, Kind::failed,
                                        Kind::downloading, Kind::cancelled};
    std::vector<Model> out;
    for (int i = 0; i < count; ++i) {
        Model m{.id = "model-" + std::to_string(i)};
        m.status = i % 7 == 3 ? ModelStatus::experimental : ModelStatus::verified;
        // Steps through the fit classes by number, 0 to 4, so it depends on the enumeration having
        // those five values.
        m.fit = static_cast<CompatibilityClass>(i % 5);
        // Every fourth card has no count, while card 9 has a count of 0. The recommended order
        // treats the two alike, so ties occur on purpose of the reference's stable sort.
        m.parameters = i % 4 == 0 ? std::nullopt
                                  : std::optional<std::int64_t>(std::int64_t{1'000'000} * (i % 9));
        // Weights run from 100 to 599 and don't repeat within the first 500 cards, because 37 and
        // 500 share no factor.
        m.weightBytes = 100 + (i * 37) % 500;
        m.tags = {tags[static_cast<std::size_t>(i) % tags.size()]};
        m.installed = i % 11 == 0;
        // Jobs go to cards 1, 14, 27 and so on; i / 13 counts them and steps through the job
        // kinds, so card 14 gets the second kind, completed.
        if (i % 13 == 1) {
            m.job = jobs[static_cast<std::size_t>(i / 13) % jobs.size()];
        }
        m.hasContext = i % 6 != 5;
        m.name = "Model " + std::to_string(i) + (i % 2 == 0 ? " Chat" : " Code");
        out.push_back(std::move(m));
    }
    return out;
}

// The browser's list worked out card by card, asking each card's report where it is needed.
Ids referenceList(const ModelsBrowser &browser, const World &world) {
    // Goes straight to the world, and so adds to its count of asked reports. A test that checks
    // those counts can't use this function.
    const auto fit = [&](const ModelsBrowser::Entry &e) { return world.report(e.card); };
    const auto listed = [&](const ModelsBrowser::Entry &e) {
        const auto job = world.statuses.find(e.card.id);
        const bool unfinished = job != world.statuses.end() &&
                                job->second.phase.kind() != Kind::completed &&
                                job->second.phase.kind() != Kind::cancelled;
        const CompatibilityClass c = fit(e).compatibility;
        switch (browser.category()) {
        case ModelCategory::installed:
            return e.isInstalled || unfinished;
        case ModelCategory::recommended:
            return e.card.status == ModelStatus::verified &&
                   (c == CompatibilityClass::excellentFit || c == CompatibilityClass::compatible);
        case ModelCategory::all:
            return true;
        case ModelCategory::experimental:
            return e.card.status == ModelStatus::experimental;
        // The remaining categories are tag lists: the category's raw value is the tag, and
        // unsupported cards are left out.
        default:
            return e.card.hasTag(core::rawValue(browser.category())) &&
                   c != CompatibilityClass::unsupported;
        }
    };
    std::vector<ModelsBrowser::Entry> kept;
    // Searching is left to the registry, as is a chosen sort below. The comparison therefore tests
    // which cards are listed, the filters and the recommended order.
    for (const auto &e : world.registry.search(browser.search())) {
        // Covers the favourites, verified and fits filters. A new state that uses another status,
        // a source or a capability needs its condition added here first.
        if (!listed(e) || (browser.favoritesOnly() && !world.favorites.contains(e.card.id)) ||
            (browser.status() == ModelStatusFilter::verified &&
             e.card.status != ModelStatus::verified) ||
            (browser.fitsOnly() && (fit(e).compatibility == CompatibilityClass::unsupported ||
                                    !fit(e).recommendedContext))) {
            continue;
        }
        kept.push_back(e);
    }
    // A chosen sort returns before the recommended order is applied, so it wins in that category
    // too.
    if (browser.sort()) {
        return ids(world.registry.sorted(kept, *browser.sort(), browser.ascending(), {}));
    }
    if (browser.category() == ModelCategory::recommended) {
        // A lower class number is a better fit and comes first, then the larger parameter count,
        // with a missing count read as 0. The sort must be stable so that equal cards stay in
        // registry order.
        std::stable_sort(kept.begin(), kept.end(), [&](const auto &a, const auto &b) {
            if (fit(a).compatibility != fit(b).compatibility) {
                return fit(a).compatibility < fit(b).compatibility;
            }
            return a.card.parameterCount.value_or(0) > b.card.parameterCount.value_or(0);
        });
    }
    return ids(kept);
}

TEST(ModelsBrowser, listsOfAManyCardWorldMatchTheCardByCardReference) {
    World world(manyModels(240));
    // Marks cards 0, 9, 18 up to 234, which makes 27 favourites.
    for (int i = 0; i < 240; i += 9) {
        world.favorites.insert("model-" + std::to_string(i));
    }
    // One inputs object serves all the browsers below, so whatever it remembers from one list must
    // hold for the next. The world may not change after this line.
    const BrowserInputs inputs = world.inputs();
    const std::vector<std::function<void(ModelsBrowser &)>> states{
        [](ModelsBrowser &) {},
        [](ModelsBrowser &b) { b.setSearch("7"); },
        [](ModelsBrowser &b) { b.setSearch("code 1"); },
        [](ModelsBrowser &b) { b.setFitsOnly(true); },
        [](ModelsBrowser &b) { b.setFavoritesOnly(true); },
        [](ModelsBrowser &b) {
            b.setStatus(ModelStatusFilter::verified);
            b.setSearch("chat");
        },
        [](ModelsBrowser &b) {
            b.setSort(ModelsBrowser::Sort::size);
            b.setAscending(false);
        },
        [](ModelsBrowser &b) {
            b.setSort(ModelsBrowser::Sort::parameters);
            b.setFitsOnly(true);
        },
    };
    for (const ModelCategory category : core::allCases<ModelCategory>()) {
        for (std::size_t state = 0; state < states.size(); ++state) {
            ModelsBrowser browser;
            // The category is selected before the state is applied, as it would be by a user who
            // then searches or filters.
            browser.select(category);
            states[state](browser);
            EXPECT_EQ(ids(browser.entries(inputs)), referenceList(browser, world))
                << core::rawValue(category) << " state " << state;
        }
    }
}

TEST(ModelsBrowser, oneReadingAsksEachCardsReportOnce) {
    const World world(manyModels(120));
    // The same object must serve each reading below, because the answers already given are kept
    // with it.
    const BrowserInputs inputs = world.inputs();
    ModelsBrowser browser;
    browser.select(ModelCategory::recommended);
    browser.setFitsOnly(true);
    // Everything one screen update reads.
    for (const ModelCategory category : ModelsBrowser::visibleCategories(inputs)) {
        // The member and the static function must agree, and neither may ask again for reports
        // that the visible categories already needed.
        EXPECT_EQ(inputs.base(category).size(), ModelsBrowser::base(category, inputs).size());
    }
    EXPECT_FALSE(browser.entries(inputs).empty());
    EXPECT_TRUE(ModelsBrowser::starter(inputs).has_value());
    // The map has an entry for each card that was asked about, so 120 means that none was left
    // out; the loop then checks that none was asked twice.
    EXPECT_EQ(world.asked.size(), 120U);
    for (const auto &[id, times] : world.asked) {
        EXPECT_EQ(times, 1) << id;
    }
    // A copy of an entry finds its card's fit by id.
    const ModelsBrowser::Entry copy = *world.registry.entry("model-7");
    EXPECT_EQ(inputs.fit(copy).compatibility, world.fits.at("model-7"));
    EXPECT_EQ(inputs.fit(copy).hasRecommendedContext, world.contexts.at("model-7"));
}

TEST(ModelCategory, captionsNameTheComputerGiven) {
    EXPECT_EQ(caption(ModelCategory::installed, QStringLiteral("this computer")),
              QStringLiteral("Models on this computer, and downloads in progress."));
    EXPECT_EQ(title(ModelStatusFilter::verified), QStringLiteral("Verified (on Linux)"));
    // The raw value doubles as the tag that the category looks for on a card, so changing it would
    // empty the list.
    EXPECT_EQ(core::rawValue(ModelCategory::lightweight), "lightweight");
}

} // namespace modelsBrowserTests
} // namespace
} // namespace zorva::ui
