/*
 * Checks what LocalModels holds once it has started and what a catalogue refresh changes. A test
 * first puts files into the private folder and rows into the in-memory store, then calls
 * started(), which builds the state and waits for its start, so whatever a start is to read must
 * be in place before that call. The refresh tests also script the answer of the local server,
 * await refreshCatalog() and then compare the catalogue, the note, the stored row and the number
 * of fetches. Within one test the store, the folder and the server outlive the state, so resetting
 * `models` and starting again shows what was kept.
 */
#include "LocalModelsTestSupport.hpp"
#include "TestPaths.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QSignalSpy>

#include <optional>
#include <thread>

namespace zorva::ui {
namespace {
namespace localModelsTests {

using local::ModelSourcePolicy;
using namespace testing;

// GoogleTest builds a new fixture for each test, so the folder, store, server and library start
// out fresh and no row or file leaks from one test into the next.
class LocalModelsStartTest : public LocalModelsFixture {};

// Keeps the order of the entries, so comparing with a list of ids checks the merge order as well
// as the membership.
std::vector<std::string> catalogIDs(const local::ModelCatalog &catalog) {
    std::vector<std::string> ids;
    for (const auto &entry : catalog.entries()) {
        ids.push_back(entry.card.id);
    }
    return ids;
}

// The catalogue rows are stored as byte vectors, the type the refresh tests read them back with,
// so the JSON text is converted before it is saved.
std::vector<std::uint8_t> bytes(const std::string &text) {
    return {text.begin(), text.end()};
}

// The shipped file as it may be: each gives its catalogue, and an unusable one an empty one.
TEST_F(LocalModelsStartTest, ReadsTheShippedCatalogueOrStartsEmpty) {
    // `ids` serves twice: as the expected catalogue order, and by its size as the expected number
    // of registry entries and reports.
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> write;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases{
        {"missing", [](const fs::path &) {}, {}},
        {"damaged",
         [](const fs::path &path) { writeText(path, "{\"schema\": 1, \"models\": [tr"); },
         {}},
        {"other schema",
         [](const fs::path &path) {
             // The card is one the valid case uses too, so it cannot be the reason for the empty
             // result; the last argument writes another schema into the file.
             writeText(path, local::testing::catalogFileText({local::testing::validCard("a")},
                                                             "2026-03-01T10:00:00Z", "2"));
         },
         {}},
        {"valid",
         [](const fs::path &path) {
             writeText(path, local::testing::catalogFileText(
                                 {local::testing::validCard("a"), local::testing::validCard("b")}));
         },
         {"a", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there only returns false, so the first pass is fine too.
        // Each case then starts without the file of the one before it.
        fs::remove(bundledPath());
        c.write(bundledPath());
        // make() constructs the new state before the assignment destroys the old one. Without this
        // reset two states would briefly run over the same store and models folder.
        models.reset();
        const LocalModels &state = started();
        EXPECT_EQ(catalogIDs(state.catalog()), c.ids);
        // Nothing is installed or imported here, so the registry and the reports can only come
        // from the catalogue: two of each for the valid file, none for the other cases.
        EXPECT_EQ(state.registry().entries().size(), c.ids.size());
        EXPECT_EQ(state.reports().size(), c.ids.size());
    }
}

TEST_F(LocalModelsStartTest, TheApplicationResourceIsACatalogue) {
    // Decoding directly makes a damaged resource fail loudly. The comparison further down could
    // not show that by itself, since two empty catalogues are equal as well.
    EXPECT_NO_THROW((void)local::ModelCatalog::decode(
        readFile(testsupport::sourcePath(ZORVA_LOCAL_RESOURCES) / "catalog.json"),
        local::ModelCatalog::Origin::bundled));
    // Read through the resource path, the shipped file decodes to the same catalogue.
    const auto fromResource = readBundledCatalog(QString::fromLatin1(bundledCatalogResource));
    const auto fromFile = readBundledCatalog(QString::fromStdString(
        (testsupport::sourcePath(ZORVA_LOCAL_RESOURCES) / "catalog.json").string()));
    EXPECT_EQ(fromResource.entries(), fromFile.entries());
    EXPECT_EQ(fromResource.generatedAt(), fromFile.generatedAt());
}

// The cached online file is merged when it decodes and ignored when it does not; the row's key
// follows the source policy.
TEST_F(LocalModelsStartTest, MergesTheCachedOnlineCatalogue) {
    writeBundled({local::testing::validCard("a")});
    // "a" is in both files and "online" in this one alone, so the merge has to produce two
    // different origins: a shipped entry that was refreshed, and one known from the online file.
    const std::string online = local::testing::catalogFileText(
        {local::testing::validCard("a"), local::testing::validCard("online")});
    persistence::setSetting(*store, "local.catalog.online", bytes(online));
    const LocalModels &state = started();
    EXPECT_EQ(catalogIDs(state.catalog()), (std::vector<std::string>{"a", "online"}));
    EXPECT_EQ(state.catalog().entries()[0].origin, local::ModelCatalog::Origin::bundledRefreshed);
    EXPECT_EQ(state.catalog().entries()[1].origin, local::ModelCatalog::Origin::onlineCatalog);

    models.reset();
    // The text breaks off inside a key, so it does not parse. The shipped "a" must survive, and
    // "online" must go, because nothing else in the store remembers it.
    persistence::setSetting(*store, "local.catalog.online", bytes("{\"schema\":1,\"mod"));
    EXPECT_EQ(catalogIDs(started().catalog()), (std::vector<std::string>{"a"}));

    // Under mirrorOnly the other row is read, and cards off the mirror are not offered.
    models.reset();
    // Puts the readable file back, so that the empty catalogue below comes from the policy and not
    // from the damaged row. The shipped "a" is filtered out as well.
    persistence::setSetting(*store, "local.catalog.online", bytes(online));
    EXPECT_TRUE(started(ModelSourcePolicy::mirrorOnly).catalog().entries().empty());
}

TEST_F(LocalModelsStartTest, ReadsImportedCardsOnlyWhenHubImportsAreAllowed) {
    // A card without files is not valid. It is stored between two valid ones to show that it is
    // dropped alone, and that the card after it is still read.
    auto invalid = local::testing::validCard("broken");
    invalid.files.clear();
    persistence::setSetting(
        *store, "local.catalog.imported",
        bytes(encodeImportedCards({local::testing::validCard("hub-one"), invalid,
                                   local::testing::validCard("hub-two")})));
    {
        const LocalModels &state = started();
        ASSERT_EQ(state.imported().size(), 2u);
        EXPECT_EQ(state.imported()[0].id, "hub-one");
        EXPECT_EQ(state.imported()[1].id, "hub-two");
        EXPECT_TRUE(isImported(state, "hub-one"));
        // Imported cards join the registry after the catalogue.
        EXPECT_NE(state.registry().entry("hub-two"), nullptr);
    }
    // The stored row is left as it was, so the empty list under mirrorOnly is the policy's doing.
    models.reset();
    EXPECT_TRUE(started(ModelSourcePolicy::mirrorOnly).imported().empty());

    models.reset();
    // The id is a number where a string belongs. The row cannot be decoded, which gives no
    // imported cards and does not make the start fail.
    persistence::setSetting(*store, "local.catalog.imported", bytes("[{\"id\": 3}]"));
    EXPECT_TRUE(started().imported().empty());
}

TEST_F(LocalModelsStartTest, FavouritesToggleAndAreStoredSorted) {
    // Stored out of order on purpose. The set compared below sorts by itself, so the order of the
    // row is checked at the end, after the state has written it.
    persistence::setSetting(*store, "models.localFavorites", std::vector<std::string>{"b", "a"});
    LocalModels &state = started();
    EXPECT_EQ(state.favorites(), (std::set<std::string>{"a", "b"}));
    QSignalSpy changed(&state, &LocalModels::favoritesChanged);
    // From {a, b}, the first toggle adds c and gives {a, b, c}; the second removes a and leaves
    // {b, c}. Each one signals once.
    state.toggleFavorite("c");
    state.toggleFavorite("a");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(isFavorite(state, "c"));
    EXPECT_FALSE(isFavorite(state, "a"));
    // The row is written in the background, so reading it while the state is alive could still
    // find the older list.
    models.reset(); // joins the writer
    EXPECT_EQ(persistence::setting<std::vector<std::string>>(*store, "models.localFavorites"),
              (std::vector<std::string>{"b", "c"}));
    // A row of another shape reads as none.
    persistence::setSetting(*store, "models.localFavorites", 12);
    EXPECT_TRUE(started().favorites().empty());
}

TEST_F(LocalModelsStartTest, InstalledModelsReachTheLibraryAndEqualRefreshesSignalNothing) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    writeBundled({tiny.card});
    LocalModels &state = started();
    ASSERT_EQ(state.installed().size(), 1u);
    EXPECT_TRUE(isInstalled(state, "tiny"));
    EXPECT_GT(state.totalBytes(), 0);
    ASSERT_EQ(library.localModels().size(), 1u);
    EXPECT_EQ(library.localModels()[0].ref.provider, core::ProviderKind::mlx);
    EXPECT_EQ(library.localModels()[0].ref.modelID, "tiny");
    ASSERT_NE(state.registry().entry("tiny"), nullptr);
    EXPECT_TRUE(state.registry().entry("tiny")->isInstalled);
    EXPECT_EQ(card(state, "tiny")->displayName, "tiny");
    EXPECT_FALSE(card(state, "absent"));

    // The spies are attached after the start has finished, so its own signals are not counted and
    // every count below belongs to the two refreshes.
    QSignalSpy installed(&state, &LocalModels::installedChanged);
    QSignalSpy registry(&state, &LocalModels::registryChanged);
    QSignalSpy updates(&state, &LocalModels::updatesChanged);
    QSignalSpy total(&state, &LocalModels::totalBytesChanged);
    QSignalSpy catalog(&state, &LocalModels::catalogChanged);
    QSignalSpy statuses(&state, &LocalModels::statusesChanged);
    QSignalSpy listed(&library, &ModelLibrary::localModelsChanged);
    // The folder and the store have not changed since the start, so both refreshes arrive at
    // values equal to the current ones and must stay silent.
    await(state.refreshInstalled());
    await(state.refreshMeasurements());
    EXPECT_EQ(installed.count(), 0);
    EXPECT_EQ(registry.count(), 0);
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(total.count(), 0);
    EXPECT_EQ(catalog.count(), 0);
    EXPECT_EQ(statuses.count(), 0);
    EXPECT_EQ(listed.count(), 0);
}

// Bootstrap makes the services on its worker and the state on the GUI thread; the state starts
// as the one-step constructor's does, and a folder that cannot be made fails on the worker.
TEST_F(LocalModelsStartTest, ServicesMadeOnAWorkerStartTheSameState) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    writeBundled({tiny.card});
    std::optional<LocalModels::Services> services;
    // The temporary thread is joined within this statement. The captured references therefore stay
    // valid while it runs, and `services` is completely written before the test reads it.
    std::jthread([&] {
        services = LocalModels::makeServices(transport, store, ModelSourcePolicy::mirrorThenHub,
                                             options());
    }).join();
    ASSERT_TRUE(services);
    models = std::make_unique<LocalModels>(std::move(*services), *testRunner());
    await(models->start(library));
    EXPECT_EQ(models->modelStore().root(), modelsRoot().lexically_normal());
    EXPECT_EQ(catalogIDs(models->catalog()), std::vector<std::string>{"tiny"});
    EXPECT_TRUE(isInstalled(*models, "tiny"));
    ASSERT_EQ(library.localModels().size(), 1u);
    EXPECT_EQ(library.localModels()[0].ref.modelID, "tiny");

    LocalModelsOptions blocked = options();
    // writeBundled() made bundledPath() a regular file, so no folder can be created beneath it and
    // making the services has to throw.
    blocked.modelsRoot = bundledPath() / "Models";
    EXPECT_ANY_THROW((void)LocalModels::makeServices(transport, store,
                                                     ModelSourcePolicy::mirrorThenHub, blocked));
}

TEST_F(LocalModelsStartTest, OffersUpdatesForInstalledModelsWithAnotherRevision) {
    const ServedModel installed = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), installed);
    // The same id with revision 'c' instead of 'a', each repeated to 40 characters. Only the
    // catalogue gets this card, while the install record in the models folder keeps the older
    // revision; that difference is the update.
    const ServedModel newer = scriptedCard("tiny", folder.path(), {"H", "i"}, 'c');
    writeBundled({newer.card});
    const LocalModels &state = started();
    ASSERT_TRUE(state.updates().contains("tiny"));
    EXPECT_EQ(state.updates().at("tiny").availableRevision, newer.card.revision);
    EXPECT_TRUE(state.registry().entry("tiny")->updateAvailable);
}

// Benchmark rows saved while the state runs reach `measurements` through the store's change
// stream: per model and device the newest warm run, else the newest cold one.
TEST_F(LocalModelsStartTest, BenchmarkRowsBecomeMeasurements) {
    // Started before any row is saved, so the measurements cannot come from the initial read and
    // must arrive while the state runs.
    LocalModels &state = started();
    // The defaults describe one ordinary run, and the callers vary only what the selection looks
    // at. `secondsAfter` moves the date from a common base, which decides what counts as newer.
    const auto row = [](std::string id, core::ProviderKind kind, std::string modelID,
                        std::string device, bool cold, std::optional<double> speed,
                        int secondsAfter) {
        return persistence::BenchmarkRecord(
            std::move(id), core::ModelRef(kind, std::move(modelID)), std::move(device), "6.1",
            std::nullopt, cold, 0.25, speed, 10, 20, std::int64_t{1} << 30, "nominal",
            core::Date(std::chrono::seconds(1'700'000'000 + secondsAfter)), "");
    };
    using core::ProviderKind;
    // Seven rows leave three measurements. Row 1 beats row 2 because it is warm; row 3 is cold but
    // the only run on its device; row 7 likewise. Row 4 has a speed of zero, row 6 has none, and
    // row 5 belongs to another provider, so those three give nothing.
    for (const auto &record : {
             row("1", ProviderKind::mlx, "tiny", "Mac15,3", false, 30.0, 0),
             row("2", ProviderKind::mlx, "tiny", "Mac15,3", true, 50.0, 100),
             row("3", ProviderKind::mlx, "tiny", "iPhone16,1", true, 10.0, 50),
             row("4", ProviderKind::mlx, "tiny", "AMD-EPYC", false, 0.0, 60),
             row("5", ProviderKind::openAI, "gpt", "AMD-EPYC", false, 80.0, 70),
             row("6", ProviderKind::mlx, "tiny", "AMD-EPYC", false, std::nullopt, 80),
             row("7", ProviderKind::mlx, "other", "AMD-EPYC", true, 12.5, 90),
         }) {
        persistence::saveBenchmark(*store, record);
    }
    // The third measurement can only come from row 7, which is saved last, so a size of three also
    // means that the rows before it were already in the store.
    ASSERT_TRUE(waitFor(state, &LocalModels::measurementsChanged,
                        [&] { return state.measurements().size() == 3; }));
    const auto &m = state.measurements();
    // The expected order follows falling speed: 30.0, then 12.5 for "other", then 10.0 for the
    // iPhone run.
    EXPECT_EQ(m[0].tokensPerSecond, 30.0); // the older warm run wins over a newer cold one
    EXPECT_EQ(m[0].platform, "macOS");
    // The base of 1,700,000,000 seconds is 22:13:20 UTC on this day, and row 1 adds nothing to it.
    EXPECT_EQ(m[0].date, "2023-11-14");
    EXPECT_EQ(m[0].deviceModelIdentifier, "Mac15,3");
    EXPECT_EQ(m[1].modelID, "other");
    EXPECT_EQ(m[1].platform, "Linux");
    EXPECT_EQ(m[2].platform, "iOS");
    EXPECT_EQ(m[0].peakMemoryBytes, std::int64_t{1} << 30);

    auto tiny = local::testing::validCard("tiny");
    // "tiny" has two measurements, 30.0 and 10.0. The first is chosen and marked as taken on
    // another device.
    const auto shown = measurement(state, tiny);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->onThisDevice);
    EXPECT_EQ(shown->value.tokensPerSecond, 30.0);
    EXPECT_FALSE(measurement(state, local::testing::validCard("nothing")));
}

TEST(LocalMeasurementText, NotesAndPlatforms) {
    // One entry and several differ in both the noun and the verb, so both forms are spelled out in
    // full.
    EXPECT_EQ(rejectedEntriesNote(1),
              "1 online entry was ignored because the file hashes did not match.");
    EXPECT_EQ(rejectedEntriesNote(3),
              "3 online entries were ignored because the file hashes did not match.");
    EXPECT_EQ(measurementPlatform("MacBookPro18,1"), "macOS");
    EXPECT_EQ(measurementPlatform("iPad13,4"), "iOS");
    EXPECT_EQ(measurementPlatform("iPhone15,2"), "iOS");
    EXPECT_EQ(measurementPlatform("AMD-EPYC-7763"), "Linux");
    // An identifier without a known Apple prefix falls through to Linux, and so does an empty one.
    EXPECT_EQ(measurementPlatform(""), "Linux");
}

class LocalCatalogRefreshTest : public LocalModelsFixture {};

TEST_F(LocalCatalogRefreshTest, WithoutAShippedCatalogueNothingIsFetched) {
    LocalModels &state = started();
    QSignalSpy flag(&state, &LocalModels::isRefreshingCatalogChanged);
    await(state.refreshCatalog());
    EXPECT_FALSE(state.isRefreshingCatalog());
    // The flag goes up and down again even though there is nothing to fetch, so a view bound to it
    // does not stay busy.
    EXPECT_EQ(flag.count(), 2);
    EXPECT_EQ(server.catalogFetches(), 0);
    // No fetch was tried, so no time is recorded. A refresh that tries and fails does record one,
    // as the last test shows.
    EXPECT_FALSE(state.lastCatalogRefresh());
}

// One fetch per refresh: a clean merge caches that very file, and a later start reads it.
TEST_F(LocalCatalogRefreshTest, ACleanMergeCachesTheFetchedFile) {
    writeBundled({local::testing::validCard("a")});
    const std::string online = local::testing::catalogFileText(
        {local::testing::validCard("a"), local::testing::validCard("new")});
    server.setCatalog(online);
    LocalModels &state = started();
    await(state.refreshCatalog());
    EXPECT_EQ(server.catalogFetches(), 1);
    EXPECT_EQ(catalogIDs(state.catalog()), (std::vector<std::string>{"a", "new"}));
    EXPECT_FALSE(state.catalogNote());
    EXPECT_TRUE(state.lastCatalogRefresh());
    EXPECT_FALSE(state.isRefreshingCatalog());
    const auto cached =
        persistence::setting<std::vector<std::uint8_t>>(*store, "local.catalog.online");
    ASSERT_TRUE(cached);
    // Both sides are decoded with the same origin, because the origin is part of an entry and
    // would otherwise make equal files differ.
    EXPECT_EQ(local::ModelCatalog::decode(std::string(cached->begin(), cached->end()),
                                          local::ModelCatalog::Origin::onlineCatalog),
              local::ModelCatalog::decode(online, local::ModelCatalog::Origin::onlineCatalog));

    models.reset();
    // From here on the server answers with an error, so "new" can only come from the stored row.
    // The count of one below shows that a start does not fetch by itself.
    server.setCatalog("", 500);
    EXPECT_EQ(catalogIDs(started().catalog()), (std::vector<std::string>{"a", "new"}));
    EXPECT_EQ(server.catalogFetches(), 1);
}

// A refresh asked for while one runs waits for it: one fetch, the flag cleared once, both done.
TEST_F(LocalCatalogRefreshTest, ACallWhileOneRunsJoinsIt) {
    writeBundled({local::testing::validCard("a")});
    server.setCatalog(local::testing::catalogFileText(
        {local::testing::validCard("a"), local::testing::validCard("new")}));
    LocalModels &state = started();
    QSignalSpy flag(&state, &LocalModels::isRefreshingCatalogChanged);
    QFuture<void> first = state.refreshCatalog();
    QFuture<void> second = state.refreshCatalog();
    // Checked before control returns to the event loop, so the flag has to be raised by the call
    // itself and not by a later step.
    EXPECT_TRUE(state.isRefreshingCatalog());
    // Only the second future is awaited. That the first is finished as well shows that both ended
    // with the same refresh.
    await(second);
    EXPECT_TRUE(first.isFinished());
    EXPECT_FALSE(state.isRefreshingCatalog());
    EXPECT_EQ(server.catalogFetches(), 1);
    // Two changes, up and down; a second refresh of its own would have made four.
    EXPECT_EQ(flag.count(), 2);
    EXPECT_EQ(catalogIDs(state.catalog()), (std::vector<std::string>{"a", "new"}));
    // Once it ended, the next call starts a refresh of its own.
    await(state.refreshCatalog());
    EXPECT_EQ(server.catalogFetches(), 2);
}

TEST_F(LocalCatalogRefreshTest, RejectedEntriesAreNotedAndNotCached) {
    const std::vector<std::string> shipped{"a", "b", "c"};
    std::vector<local::LocalModelCard> bundledCards;
    for (const auto &id : shipped) {
        bundledCards.push_back(local::testing::validCard(id));
    }
    writeBundled(bundledCards);
    struct Case {
        std::size_t rejected;
        const char *note;
    };
    for (const Case c : {Case{1, "1 online entry was ignored"}, Case{3, "3 online entries were"}}) {
        std::vector<local::LocalModelCard> online;
        for (std::size_t i = 0; i < c.rejected; ++i) {
            // Takes the first `rejected` shipped ids, so one round changes "a" and the other
            // changes "a", "b" and "c".
            auto changed = local::testing::validCard(shipped[i]);
            // The id still matches a shipped card but the digest of one file does not, which is
            // the mismatch that gets an online entry ignored.
            changed.files[1].sha256 = local::testing::sha('9');
            online.push_back(changed);
        }
        server.setCatalog(local::testing::catalogFileText(online));
        models.reset();
        LocalModels &state = started();
        await(state.refreshCatalog());
        ASSERT_TRUE(state.catalogNote());
        EXPECT_TRUE(state.catalogNote()->starts_with(c.note)) << *state.catalogNote();
        // The shipped cards stay in place when their online versions are ignored, so the list is
        // the same in both rounds.
        EXPECT_EQ(catalogIDs(state.catalog()), shipped);
        // A single rejected entry keeps the whole fetched file out of the store, so a later start
        // cannot read it back from there.
        EXPECT_FALSE(
            persistence::setting<std::vector<std::uint8_t>>(*store, "local.catalog.online"));
    }
}

// A failed refresh explains itself and never shrinks a catalogue that holds cached entries.
TEST_F(LocalCatalogRefreshTest, AFailedRefreshKeepsTheLargerCatalogue) {
    writeBundled({local::testing::validCard("a")});
    // The stored file lacks "a" and the shipped one lacks "cached", so the state starts with two
    // entries. Falling back to the shipped file alone would lose the second.
    persistence::setSetting(
        *store, "local.catalog.online",
        bytes(local::testing::catalogFileText({local::testing::validCard("cached")})));
    server.setCatalog("", 503);
    LocalModels &state = started();
    await(state.refreshCatalog());
    EXPECT_EQ(catalogIDs(state.catalog()), (std::vector<std::string>{"a", "cached"}));
    ASSERT_TRUE(state.catalogNote());
    EXPECT_TRUE(state.catalogNote()->starts_with("Showing the catalogue shipped with the app. "))
        << *state.catalogNote();
    EXPECT_TRUE(state.lastCatalogRefresh());

    // setCatalog() sets the status back to 200 by default, so this time the request succeeds and
    // the failure lies in decoding the body.
    server.setCatalog("not json");
    await(state.refreshCatalog());
    // The second fetch shows that the earlier failure does not block another try, and that the
    // unchanged list below is the result of a real attempt.
    EXPECT_EQ(server.catalogFetches(), 2);
    EXPECT_EQ(catalogIDs(state.catalog()), (std::vector<std::string>{"a", "cached"}));
}

} // namespace localModelsTests
} // namespace
} // namespace zorva::ui
