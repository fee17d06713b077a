// The model library's state, load() and selection over the in-memory key store and an
// in-memory database; keys and network run against the real keyring and local servers in the
// keyring test programs.
#include "LibraryTestSupport.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/Measurements/MeasurementOrder.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>

namespace zorva::ui {
namespace {
namespace modelLibraryTests {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using persistence::setSetting;
using testing::await;
using testing::model;

core::EndpointProfile profile(const std::string &id, const std::string &name) {
    return core::EndpointProfile{id,
                                 name,
                                 "https://models.example/v1",
                                 std::nullopt,
                                 false,
                                 {},
                                 core::dates::fromSecondsSinceReferenceDate(1000)};
}

class Library : public ::testing::Test {
protected:
    // Puts keys in the key store and rows in the database, then loads a new library.
    void loadWith(std::unordered_map<std::string, std::string> keys) {
        credentials = std::make_shared<core::InMemoryCredentialStore>(std::move(keys));
        library = std::make_unique<ModelLibrary>(
            store, credentials,
            [](const ModelRef &, std::stop_token) -> std::shared_ptr<core::ChatProvider> {
                throw ZorvaError::network("no network in these tests");
            },
            *testRunner());
        await(library->load());
    }
    void cache(ProviderKind kind, std::vector<ModelInfo> models) {
        setSetting(
            *store, librarySettings::providerCache(kind),
            CachedModels{core::dates::fromSecondsSinceReferenceDate(5000), std::move(models)});
    }

    std::shared_ptr<persistence::ZorvaStore> store = testing::memoryStore();
    std::shared_ptr<core::InMemoryCredentialStore> credentials;
    std::unique_ptr<ModelLibrary> library;
};

// A keyring that keeps every key it is asked to remove.
class KeepingKeyring final : public core::CredentialStore {
public:
    [[nodiscard]] std::optional<std::string> secret(std::string_view account) const override {
        return m_keys.secret(account);
    }
    void setSecret(std::string_view secret, std::string_view account) override {
        m_keys.setSecret(secret, account);
    }
    void removeSecret(std::string_view /*account*/) override {
        throw ZorvaError::local("The keyring is locked.");
    }
    [[nodiscard]] std::vector<std::string> accounts() const override { return m_keys.accounts(); }

private:
    core::InMemoryCredentialStore m_keys{std::unordered_map<std::string, std::string>{}};
};

// The endpoint goes even when its key stays in the keyring, and the deletion says so.
TEST_F(Library, DeletingAnEndpointWhoseKeyStaysReportsIt) {
    persistence::saveEndpoint(*store, profile("E1", "Office"));
    auto keyring = std::make_shared<KeepingKeyring>();
    keyring->setSecret("endpoint-key", core::CredentialAccount::endpoint("E1"));
    ModelLibrary kept(store, keyring, {}, *testRunner());
    await(kept.load());
    ASSERT_EQ(kept.endpoints().size(), 1U);
    QFuture<void> deleted = deleteEndpoint(kept, "E1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.isFinished(); }, 20000));
    EXPECT_THROW(deleted.waitForFinished(), ZorvaError);
    EXPECT_TRUE(kept.endpoints().empty());
    EXPECT_TRUE(persistence::endpoints(*store).empty());
}

TEST_F(Library, StartsWithTenFreshKindsAndReadsNothing) {
    cache(ProviderKind::openAI, {model(ProviderKind::openAI, "gpt-4.1")});
    ModelLibrary fresh(store, std::make_shared<core::InMemoryCredentialStore>(), {}, *testRunner());
    ASSERT_EQ(fresh.providers().size(), core::cloudKeyed.size());
    for (const auto kind : core::cloudKeyed) {
        EXPECT_EQ(fresh.providers().at(kind), ProviderState{});
    }
    EXPECT_FALSE(fresh.providers().contains(ProviderKind::custom));
    EXPECT_FALSE(fresh.providers().contains(ProviderKind::mlx));
    EXPECT_TRUE(fresh.endpoints().empty());
    EXPECT_TRUE(fresh.recents().empty());
    EXPECT_FALSE(fresh.hasAnyUsableModel());
}

TEST_F(Library, LoadReadsKeysCachesEndpointsFavouritesAndRecents) {
    const std::vector<ModelInfo> openAI{model(ProviderKind::openAI, "gpt-4.1"),
                                        model(ProviderKind::openAI, "o3")};
    cache(ProviderKind::openAI, openAI);
    // A list cached for a kind without a key is loaded but not selectable.
    cache(ProviderKind::mistral, {model(ProviderKind::mistral, "mistral-large-latest")});
    // Without "fetchedAt" the row counts as no cache.
    setSetting(*store, librarySettings::providerCache(ProviderKind::anthropic),
               core::JSONValue::parse(R"({"models":[]})").value());
    persistence::saveEndpoint(*store, profile("E2", "beta"));
    persistence::saveEndpoint(*store, profile("E1", "Alpha"));
    setSetting(*store, librarySettings::endpointCache("E1"),
               CachedModels{core::now(), {model(ProviderKind::custom, "llama", "E1")}});
    setSetting(*store, librarySettings::favorites, std::vector<std::string>{"b", "a", "b"});
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i) {
        nine.push_back("openAI||m" + std::to_string(i));
    }
    setSetting(*store, librarySettings::recents, nine);

    loadWith({{"provider.openAI", "sk-proj-abcdefghijklmnop1234"},
              {"provider.anthropic", ""},
              {"endpoint.E1", "endpoint-secret"}});

    const auto &openAIState = library->providers().at(ProviderKind::openAI);
    EXPECT_TRUE(openAIState.hasKey);
    EXPECT_EQ(openAIState.maskedKey, "sk-••••••••1234");
    EXPECT_EQ(openAIState.models, openAI);
    EXPECT_EQ(openAIState.modelsFetchedAt, core::dates::fromSecondsSinceReferenceDate(5000));
    // An empty stored key is a key.
    const auto &anthropic = library->providers().at(ProviderKind::anthropic);
    EXPECT_TRUE(anthropic.hasKey);
    EXPECT_EQ(anthropic.maskedKey, "••••");
    EXPECT_TRUE(anthropic.models.empty());
    EXPECT_FALSE(anthropic.modelsFetchedAt);
    const auto &mistral = library->providers().at(ProviderKind::mistral);
    EXPECT_FALSE(mistral.hasKey);
    EXPECT_EQ(mistral.models.size(), 1u);
    EXPECT_EQ(models(*library, ProviderKind::mistral).size(), 1u);

    ASSERT_EQ(library->endpoints().size(), 2u);
    EXPECT_EQ(library->endpoints()[0].id, "E1");
    EXPECT_EQ(library->endpointModels().size(), 1u);
    EXPECT_TRUE(endpointHasKey(*library, "E1"));
    EXPECT_FALSE(endpointHasKey(*library, "E2"));
    EXPECT_EQ(library->favorites(), (std::set<std::string>{"a", "b"}));
    // Loaded whole; only a use trims.
    EXPECT_EQ(library->recents(), nine);

    EXPECT_EQ(selectable(*library).size(), 3u);
    EXPECT_TRUE(library->hasAnyUsableModel());
}

TEST_F(Library, LoadSignalsEachChangedFieldOnceAndKeepsStatusAndErrors) {
    cache(ProviderKind::openAI, {model(ProviderKind::openAI, "gpt-4.1")});
    setSetting(*store, librarySettings::recents, std::vector<std::string>{"openAI||gpt-4.1"});
    loadWith({{"provider.openAI", "sk-first-key-000000001"}, {"provider.google", "AIza-key-1"}});

    QSignalSpy providers(library.get(), &ModelLibrary::providersChanged);
    QSignalSpy endpoints(library.get(), &ModelLibrary::endpointsChanged);
    QSignalSpy recents(library.get(), &ModelLibrary::recentsChanged);
    QSignalSpy favorites(library.get(), &ModelLibrary::favoritesChanged);
    // A failed refresh leaves a status and an error that a second load keeps.
    const auto status = await(refresh(*library, ProviderKind::google));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ok);
    const ProviderState google = library->providers().at(ProviderKind::google);
    ASSERT_TRUE(google.error);
    EXPECT_EQ(google.error->errorCase(), ZorvaError::Case::network);
    // Loading, then the failure.
    EXPECT_EQ(providers.count(), 2);

    providers.clear();
    credentials->setSecret("sk-second-key-00000002", "provider.openAI");
    await(library->load());
    EXPECT_EQ(library->providers().at(ProviderKind::google), google);
    EXPECT_EQ(library->providers().at(ProviderKind::openAI).maskedKey, "sk-••••••••0002");
    EXPECT_EQ(providers.count(), 1);
    EXPECT_EQ(endpoints.count(), 0);
    EXPECT_EQ(recents.count(), 0);
    EXPECT_EQ(favorites.count(), 0);
}

TEST_F(Library, ReadsFavouritesAndRecentsWhenEndpointsCannotBeRead) {
    setSetting(*store, librarySettings::favorites, std::vector<std::string>{"x"});
    setSetting(*store, librarySettings::recents, std::vector<std::string>{"y"});
    persistence::saveEndpoint(*store, profile("E1", "Alpha"));
    store->write([](persistence::Database &db) { db.execute("DROP TABLE endpoint"); });
    loadWith({});
    EXPECT_TRUE(library->endpoints().empty());
    EXPECT_TRUE(library->endpointModels().empty());
    EXPECT_EQ(library->favorites(), std::set<std::string>{"x"});
    EXPECT_EQ(library->recents(), std::vector<std::string>{"y"});
}

TEST_F(Library, RecentsOfTheWrongShapeReadAsEmpty) {
    setSetting(*store, librarySettings::recents, core::JSONValue::parse(R"({"a":1})").value());
    setSetting(*store, librarySettings::favorites, core::JSONValue::parse("[1,2]").value());
    loadWith({});
    EXPECT_TRUE(library->recents().empty());
    EXPECT_TRUE(library->favorites().empty());
}

// ---- Selection ----

class Selection : public Library {
protected:
    void SetUp() override {
        cache(ProviderKind::openAI, {model(ProviderKind::openAI, "gpt-4.1")});
        cache(ProviderKind::anthropic, {model(ProviderKind::anthropic, "claude-x")});
        persistence::saveEndpoint(*store, profile("E1", "Alpha"));
        persistence::saveEndpoint(*store, profile("E2", "Beta"));
        setSetting(*store, librarySettings::endpointCache("E1"),
                   CachedModels{core::now(), {model(ProviderKind::custom, "shared", "E1")}});
        setSetting(*store, librarySettings::endpointCache("E2"),
                   CachedModels{core::now(), {model(ProviderKind::custom, "shared", "E2")}});
        // Keys added anthropic first: the kinds' order decides, not the keys'.
        loadWith({{"provider.anthropic", "sk-ant-0000000000000"},
                  {"provider.openAI", "sk-0000000000000000"}});
    }
};

TEST_F(Selection, SelectableListsLocalThenKindsInOrderThenEndpointsWithRepeats) {
    const auto local = model(ProviderKind::mlx, "tiny");
    library->setLocalModels({local});
    std::vector<std::string> ids;
    for (const auto &m : selectable(*library)) {
        ids.push_back(m.ref.id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"mlx||tiny", "openAI||gpt-4.1", "anthropic||claude-x",
                                             "custom|E1|shared", "custom|E2|shared"}));
    EXPECT_EQ(models(*library, ProviderKind::custom).size(), 2u);
    EXPECT_EQ(models(*library, ProviderKind::mlx), std::vector<ModelInfo>{local});
    EXPECT_TRUE(models(*library, ProviderKind::appleFoundation).empty());
}

TEST_F(Selection, DefaultModelPrefersUsableRecentsThenLocalThenFirstSelectable) {
    EXPECT_EQ(defaultModel(*library), ModelRef(ProviderKind::openAI, "gpt-4.1"));

    library->setLocalModels({model(ProviderKind::mlx, "tiny")});
    EXPECT_EQ(defaultModel(*library), ModelRef(ProviderKind::mlx, "tiny"));

    // Unknown kind, a model of a kind without key, one nothing describes: all skipped. A cloud
    // model its provider no longer lists but the catalogue knows is taken.
    noteUsed(*library, ModelRef(ProviderKind::openAI, "gpt-4o"));
    noteUsed(*library, ModelRef(ProviderKind::openAI, "no-such-model"));
    noteUsed(*library, ModelRef(ProviderKind::google, "gemini-2.5-pro"));
    await(library->writesSettled());
    auto recents = library->recents();
    recents.insert(recents.begin(), "nosuchkind||x");
    setSetting(*store, librarySettings::recents, recents);
    await(library->load());
    EXPECT_EQ(library->recents().front(), "nosuchkind||x");
    EXPECT_EQ(defaultModel(*library), ModelRef(ProviderKind::openAI, "gpt-4o"));
    const auto recentList = recentModels(*library);
    ASSERT_EQ(recentList.size(), 1u);
    EXPECT_EQ(recentList[0].ref, ModelRef(ProviderKind::openAI, "gpt-4o"));
    EXPECT_EQ(displayName(*library, ModelRef(ProviderKind::openAI, "gpt-4o")), "GPT-4o");
    EXPECT_EQ(displayName(*library, ModelRef(ProviderKind::openAI, "unknown")), "unknown");
}

TEST_F(Selection, AvailabilityTellsWhyAModelCannotBeUsed) {
    library->setLocalModels({model(ProviderKind::mlx, "tiny")});
    struct Case {
        ModelRef ref;
        std::optional<ZorvaError> expected;
        std::optional<std::string> title;
    };
    const ZorvaError removed = ZorvaError::invalidRequest("This custom endpoint was removed.");
    const std::vector<Case> cases{
        {ModelRef(ProviderKind::mlx, "tiny"), std::nullopt, std::nullopt},
        {ModelRef(ProviderKind::mlx, "other"),
         ZorvaError::local(
             "This on-device model is not installed or not available on this device."),
         "On-device model"},
        {ModelRef(ProviderKind::appleFoundation, "tiny"),
         ZorvaError::local(
             "This on-device model is not installed or not available on this device."),
         "On-device model"},
        // Lists are not consulted: a keyed kind's unlisted model is available.
        {ModelRef(ProviderKind::openAI, "unlisted"), std::nullopt, std::nullopt},
        // Catalogued but never keyed.
        {ModelRef(ProviderKind::google, "gemini-2.5-pro"),
         ZorvaError::missingCredential(ProviderKind::google), "No API key"},
        {ModelRef(ProviderKind::custom, "any", "E2"), std::nullopt, std::nullopt},
        {ModelRef(ProviderKind::custom, "any", "gone"), removed, "Request rejected"},
        {ModelRef(ProviderKind::custom, "any"), removed, "Request rejected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref.id());
        const auto result = availability(*library, c.ref);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(result ? std::optional(result->title()) : std::nullopt, c.title);
    }
    EXPECT_EQ(availability(*library, ModelRef(ProviderKind::google, "g"))->message(),
              "Add your Google Gemini API key in Models to use this model.");
}

TEST_F(Selection, UsesAreRecordedNewestFirstAtMostEightAndStored) {
    QSignalSpy changed(library.get(), &ModelLibrary::recentsChanged);
    for (int i = 0; i < 9; ++i) {
        noteUsed(*library, ModelRef(ProviderKind::openAI, "m" + std::to_string(i)));
    }
    EXPECT_EQ(library->recents().size(), 8u);
    EXPECT_EQ(library->recents().front(), "openAI||m8");
    EXPECT_EQ(library->recents().back(), "openAI||m1");
    // Already first: same order, one more write, no change signal.
    noteUsed(*library, ModelRef(ProviderKind::openAI, "m8"));
    EXPECT_EQ(changed.count(), 9);
    noteUsed(*library, ModelRef(ProviderKind::openAI, "m3"));
    await(library->writesSettled());
    const auto stored = persistence::setting<std::vector<std::string>>(*store, "models.recents");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, library->recents());
    EXPECT_EQ(stored->front(), "openAI||m3");
    EXPECT_EQ(stored->size(), 8u);
}

TEST_F(Selection, FavouritesAreStoredSortedAndFollowTheKeys) {
    const ModelRef claude(ProviderKind::anthropic, "claude-x");
    const ModelRef gpt(ProviderKind::openAI, "gpt-4.1");
    toggleFavorite(*library, claude);
    toggleFavorite(*library, gpt);
    toggleFavorite(*library, ModelRef(ProviderKind::google, "unlisted"));
    toggleFavorite(*library, ModelRef(ProviderKind::google, "unlisted"));
    EXPECT_TRUE(isFavorite(*library, gpt));
    await(library->writesSettled());
    EXPECT_EQ(persistence::setting<std::vector<std::string>>(*store, "models.favorites"),
              (std::vector<std::string>{"anthropic||claude-x", "openAI||gpt-4.1"}));
    // selectable() order, not the order of toggling.
    auto favourites = favoriteModels(*library);
    ASSERT_EQ(favourites.size(), 2u);
    EXPECT_EQ(favourites[0].ref, gpt);

    await(removeKey(*library, ProviderKind::anthropic));
    ASSERT_EQ(favoriteModels(*library).size(), 1u);
    EXPECT_TRUE(isFavorite(*library, claude));
    cache(ProviderKind::anthropic, {model(ProviderKind::anthropic, "claude-x")});
    credentials->setSecret("sk-ant-0000000000000", "provider.anthropic");
    await(library->load());
    EXPECT_EQ(favoriteModels(*library).size(), 2u);
}

TEST_F(Selection, RouteCandidatesCarryFavouriteRecencyAndMeasurements) {
    noteUsed(*library, ModelRef(ProviderKind::custom, "shared", "E2"));
    noteUsed(*library, ModelRef(ProviderKind::openAI, "gpt-4.1"));
    toggleFavorite(*library, ModelRef(ProviderKind::anthropic, "claude-x"));
    const core::ObservedPerformance measured(5, 0.4, 80.0, 1.0);
    const auto candidates = routeCandidates(*library, {{"custom|E1|shared", measured}});
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0].recency, 0);
    EXPECT_FALSE(candidates[0].isFavorite);
    EXPECT_TRUE(candidates[1].isFavorite);
    EXPECT_FALSE(candidates[1].recency);
    EXPECT_EQ(candidates[2].observed, measured);
    EXPECT_EQ(candidates[3].recency, 1);
    for (const auto &candidate : candidates) {
        EXPECT_FALSE(candidate.unavailableReason);
    }
}

TEST_F(Library, NoModelsMeansNoDefault) {
    loadWith({});
    EXPECT_FALSE(defaultModel(*library));
    EXPECT_FALSE(library->hasAnyUsableModel());
    EXPECT_TRUE(routeCandidates(*library, {}).empty());
}

// ---- Labels, the same in a comma-decimal locale ----

TEST(ModelLabels, PriceLabels) {
    const char *previous = std::setlocale(LC_ALL, nullptr);
    const std::string restore = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    const std::vector<std::tuple<double, double, std::string>> prices{
        {3, 15, "$3 in · $15 out / 1M"},
        {2.5, 10, "$2.50 in · $10 out / 1M"},
        {0.15, 0.6, "$0.15 in · $0.6 out / 1M"},
        {0, 0.4, "$0 in · $0.4 out / 1M"},
        {1.25, 10, "$1.25 in · $10 out / 1M"},
        {0, 0, "Free"},
        {0.0001234, 1, "$0.000123 in · $1 out / 1M"}};
    for (const auto &[input, output, label] : prices) {
        auto m = model(ProviderKind::openAI, "m");
        m.pricing = core::Pricing{input, output};
        EXPECT_EQ(priceLabel(m), label);
    }
    EXPECT_FALSE(priceLabel(model(ProviderKind::openAI, "m")));
    std::setlocale(LC_ALL, restore.c_str());
}

// ---- Origins ----

TEST(EndpointOrigin, SameSchemeHostAndPort) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"https://host.example/v1", "https://HOST.example/other?q=1#f", true},
        {" https://host.example/v1\t", "https://host.example", true},
        {"https://user@host.example/v1", "HTTPS://host.example/v2", true},
        {"http://host.example", "https://host.example", false},
        {"https://host.example", "https://host.example:443", false},
        {"https://host.example:8443", "https://host.example:8443/x", true},
        {"https://host.example:8443", "https://host.example:8444", false},
        {"https://a.example", "https://b.example", false},
        {"https://host.example\n", "https://host.example", false},
        {"not a url", "not a url", false},
        {"/relative/path", "/other", true},
        {"/relative", "https://host.example", false},
    };
    for (const auto &[a, b, same] : cases) {
        EXPECT_EQ(sameOrigin(a, b), same) << a << " vs " << b;
    }
}

// ---- On-device measurement ordering ----

persistence::BenchmarkRecord run(std::string id, bool cold, double at) {
    persistence::BenchmarkRecord record;
    record.id = std::move(id);
    record.isColdStart = cold;
    record.createdAt = core::dates::fromSecondsSinceReferenceDate(at);
    return record;
}

TEST(MeasurementOrder, WarmRunsFirstNewestFirstStable) {
    const auto ordered = inBenchmarkOrder({run("cold-new", true, 300), run("warm-old", false, 100),
                                           run("warm-a", false, 200), run("warm-b", false, 200),
                                           run("cold-old", true, 50)});
    std::vector<std::string> ids;
    for (const auto &r : ordered) {
        ids.push_back(r.id);
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"warm-a", "warm-b", "warm-old", "cold-new", "cold-old"}));
}

TEST(MeasurementOrder, LaterUpdateOfAnIdentifierWins) {
    local::ModelUpdate first;
    first.id = "model-a";
    first.availableRevision = "r1";
    local::ModelUpdate other;
    other.id = "model-b";
    local::ModelUpdate second = first;
    second.availableRevision = "r2";
    const auto map = updateMap({first, other, second});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("model-a").availableRevision, "r2");
}

} // namespace modelLibraryTests
} // namespace
} // namespace zorva::ui
