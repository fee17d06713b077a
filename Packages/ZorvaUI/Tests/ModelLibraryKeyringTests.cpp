// Runs in a private D-Bus session with a gnome-keyring of its own (scripts/with-keyring): keys,
// model-list refreshes and custom endpoints through the real keyring, the registry's adapters
// and local stand-in servers.
#include "LibraryKeyringSupport.hpp"
#include "ProviderTestSupport.hpp"
#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Tests/KeyringTestSupport.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace modelLibraryKeyringTests {

using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using testing::await;
using testsupport::fixture;
using testsupport::WireReply;

constexpr const char *openAIHost = "api.openai.com";
// The two keys end in different digits, so the masked text, which keeps the last four characters,
// tells which one the library holds.
const std::string firstKey = "sk-first-0000000000000001";
const std::string secondKey = "sk-second-000000000000002";

WireReply openAIModels() {
    return WireReply::json(fixture("openai/models.json"));
}
WireReply rejected() {
    return WireReply::json(fixture("openai/error-401.json"), 401);
}
WireReply serverError() {
    return WireReply::json(R"({"error":{"message":"upstream failed","type":"server_error"}})", 500);
}

class Keys : public testing::KeyringLibrary {
protected:
    // The reference belongs to the current library. After makeLibrary() or library.reset() it has
    // to be fetched again, and a state to compare with later must be copied.
    const ProviderState &openAI() const { return library->providers().at(ProviderKind::openAI); }
    // Reads the row from the store itself, past the library's own state. Empty means there is no
    // row.
    std::optional<CachedModels> cacheRow(ProviderKind kind) const {
        return librarySettings::readCache(*store, librarySettings::providerCache(kind));
    }
    // A one-model list that marks what was there before a refresh. If it is still in place
    // afterwards, nothing replaced it.
    std::vector<core::ModelInfo> oldList() const {
        return {testing::model(ProviderKind::openAI, "gpt-old")};
    }
};

// The states of a refresh on a real adapter: each outcome in the kind's state, the result and
// the cache row, with the loading flag, status and list signalled in that order.
TEST_F(Keys, RefreshOutcomesOnARealProvider) {
    struct Case {
        const char *name;
        // The last reply also answers further requests: in the "listed" case a single reply serves
        // both the check and the listing.
        std::vector<WireReply> replies; // verify, then listing
        bool refused = false;
        // Empty stands for success and selects the first half of the checks in the loop.
        std::optional<ZorvaError::Case> error;
        int signals;
    };
    // The signal counts grow with the progress made: 2 when the check fails, 3 when the check
    // passes and the listing fails, 4 when both succeed. A change that merges or splits state
    // updates shows up here.
    const std::vector<Case> cases{
        {"listed", {openAIModels()}, false, std::nullopt, 4},
        {"rejected key", {rejected()}, false, ZorvaError::Case::unauthorized, 2},
        {"server error", {serverError()}, false, ZorvaError::Case::server, 2},
        {"listing fails after the check",
         {openAIModels(), serverError()},
         false,
         ZorvaError::Case::server,
         3},
        {"refused connection", {}, true, ZorvaError::Case::network, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh. The library goes first, so that nothing is left using the
        // servers when they are cleared.
        library.reset();
        servers.clear();
        started.clear();
        refusedHosts.clear();
        // A refused case registers no vendor server; its host leads to an origin that refuses
        // connections.
        if (c.refused) {
            refusedHosts[openAIHost] = refusedOrigin();
        } else {
            vendor(openAIHost).on("GET", "/v1/models", c.replies);
        }
        keychain->setSecret(firstKey, "provider.openAI");
        // The old row is dated ten seconds after the reference date, far in the past, so a fetch
        // time at or after "before" can only come from this refresh.
        persistence::setSetting(
            *store, librarySettings::providerCache(ProviderKind::openAI),
            CachedModels{core::dates::fromSecondsSinceReferenceDate(10), oldList()});
        makeLibrary();
        // Key and cache row are written before this, since loading is what brings them into the
        // library's state.
        load();
        // Attached after loading, so that signals from loading don't add to the count.
        QSignalSpy changed(library.get(), &ModelLibrary::providersChanged);
        const core::Date before = core::now();
        const auto status = await(refresh(*library, ProviderKind::openAI));
        ASSERT_TRUE(status);
        EXPECT_EQ(changed.count(), c.signals);
        EXPECT_EQ(openAI().status, status);
        EXPECT_FALSE(openAI().isLoading);
        EXPECT_TRUE(openAI().hasKey);
        EXPECT_EQ(openAI().maskedKey, "sk-••••••••0001");
        // The cache row may still be on its way to the store when the refresh returns; reading it
        // earlier could find the old one.
        await(library->writesSettled());
        if (!c.error) {
            EXPECT_TRUE(status->ok);
            EXPECT_FALSE(openAI().error);
            EXPECT_GT(openAI().models.size(), 3u);
            ASSERT_TRUE(openAI().modelsFetchedAt);
            EXPECT_GE(*openAI().modelsFetchedAt, before);
            const auto row = cacheRow(ProviderKind::openAI);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->models, openAI().models);
            // The row may be stamped slightly later than the state, so the two times are compared
            // by order and not for equality.
            EXPECT_GE(row->fetchedAt, *openAI().modelsFetchedAt);
            EXPECT_TRUE(library->hasAnyUsableModel());
            continue;
        }
        EXPECT_FALSE(status->ok);
        ASSERT_TRUE(openAI().error);
        EXPECT_EQ(openAI().error->errorCase(), *c.error);
        // The status and the stored error must tell the user the same sentence.
        EXPECT_EQ(status->detail, openAI().error->message());
        EXPECT_FALSE(status->modelCount);
        // The previous list and its row stay; the key is never part of what is shown.
        EXPECT_EQ(openAI().models, oldList());
        EXPECT_EQ(cacheRow(ProviderKind::openAI)->models, oldList());
        EXPECT_EQ(status->detail.find(firstKey), std::string::npos);
    }
}

TEST_F(Keys, RefreshWithoutAKeyChangesNothing) {
    persistence::setSetting(*store, librarySettings::providerCache(ProviderKind::openAI),
                            CachedModels{core::now(), oldList()});
    // The server would answer, so the empty list of received requests below proves that none was
    // sent, not that one failed.
    vendor(openAIHost).on("GET", "/v1/models", {openAIModels()});
    makeLibrary();
    load();
    // A copy on purpose: a reference would compare the state with itself and always match.
    const ProviderState before = openAI();
    // No status at all, as opposed to a failed one: without a key there is nothing to check.
    EXPECT_FALSE(await(refresh(*library, ProviderKind::openAI)));
    EXPECT_EQ(openAI(), before);
    EXPECT_TRUE(vendor(openAIHost).received().empty());
    // Nothing keyed: returns at once.
    EXPECT_TRUE(refreshAllKeyed(*library).isFinished());
}

TEST_F(Keys, AFirstKeyIsKeptEvenWhenRejected) {
    vendor(openAIHost).on("GET", "/v1/models", {rejected()});
    persistence::setSetting(*store, librarySettings::providerCache(ProviderKind::openAI),
                            CachedModels{core::now(), oldList()});
    makeLibrary();
    load();
    // The surrounding blanks and line break are trimmed before the key is stored. There is no
    // earlier key to go back to, so the rejected one stays and the user can see and correct it.
    const auto status = await(setKey(*library, "  " + firstKey + "\n", ProviderKind::openAI));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ok);
    EXPECT_EQ(keychain->secret("provider.openAI"), firstKey);
    EXPECT_TRUE(openAI().hasKey);
    EXPECT_EQ(openAI().maskedKey, "sk-••••••••0001");
    EXPECT_EQ(openAI().error->errorCase(), ZorvaError::Case::unauthorized);
    // The one cached model remains selectable although the key was rejected.
    EXPECT_EQ(selectable(*library).size(), 1u);
}

TEST_F(Keys, ARejectedReplacementPutsThePreviousKeyBack) {
    // The new key's check is refused; the previous key's check and listing succeed.
    vendor(openAIHost).on("GET", "/v1/models", {rejected(), openAIModels()});
    keychain->setSecret(firstKey, "provider.openAI");
    makeLibrary();
    load();
    const auto status = await(setKey(*library, secondKey, ProviderKind::openAI));
    ASSERT_TRUE(status);
    const std::string sentence = "The provider rejected the new key, so the previous key was kept.";
    EXPECT_FALSE(status->ok);
    EXPECT_EQ(status->detail, sentence);
    EXPECT_EQ(keychain->secret("provider.openAI"), firstKey);
    EXPECT_EQ(openAI().maskedKey, "sk-••••••••0001");
    // The error keeps the sentence even though the refresh with the previous key succeeded after
    // it; otherwise the page would show no reason why the new key is gone.
    EXPECT_EQ(openAI().error, ZorvaError::unauthorized(sentence));
    EXPECT_EQ(openAI().error->message(), sentence);
    // The status is the previous key's refresh, not the returned failure.
    ASSERT_TRUE(openAI().status);
    EXPECT_TRUE(openAI().status->ok);
    EXPECT_FALSE(openAI().models.empty());
    const auto received = vendor(openAIHost).received();
    ASSERT_EQ(received.size(), 3u);
    // The order of the headers shows the sequence: the new key is tried first, then the previous
    // one is used again.
    EXPECT_EQ(received[0].header("authorization"), "Bearer " + secondKey);
    EXPECT_EQ(received[1].header("authorization"), "Bearer " + firstKey);
}

TEST_F(Keys, SavingTheSameKeyAgainNeverRestores) {
    vendor(openAIHost).on("GET", "/v1/models", {rejected()});
    keychain->setSecret(firstKey, "provider.openAI");
    makeLibrary();
    load();
    // After trimming, this equals the stored key, so there is no previous key to restore. One
    // request is sent and the provider's own error stays.
    const auto status = await(setKey(*library, firstKey + " ", ProviderKind::openAI));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ok);
    EXPECT_EQ(vendor(openAIHost).received().size(), 1u);
    EXPECT_EQ(openAI().error->errorCase(), ZorvaError::Case::unauthorized);
    EXPECT_NE(openAI().error->message(),
              "The provider rejected the new key, so the previous key was kept.");
}

TEST_F(Keys, AReplacementWhileOfflineKeepsTheNewKey) {
    // A refused connection says nothing about the key. Only a rejection by the provider brings the
    // previous key back; here the new one is kept.
    refusedHosts[openAIHost] = refusedOrigin();
    keychain->setSecret(firstKey, "provider.openAI");
    makeLibrary();
    load();
    const auto status = await(setKey(*library, secondKey, ProviderKind::openAI));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ok);
    EXPECT_EQ(keychain->secret("provider.openAI"), secondKey);
    EXPECT_EQ(openAI().maskedKey, "sk-••••••••0002");
    EXPECT_EQ(openAI().error->errorCase(), ZorvaError::Case::network);
}

TEST_F(Keys, AnEmptyOrHugeKeyIsHandledWithoutStoringItInTheClear) {
    makeLibrary();
    load();
    // Trims to nothing: no status comes back, the reason is left in the kind's error and the
    // keyring isn't touched.
    EXPECT_FALSE(await(setKey(*library, " \n\t", ProviderKind::openAI)));
    EXPECT_FALSE(openAI().hasKey);
    ASSERT_TRUE(openAI().error);
    EXPECT_FALSE(keychain->secret("provider.openAI"));

    refusedHosts[openAIHost] = refusedOrigin();
    makeLibrary();
    load();
    // 2 << 20 is 2,097,152, so with the prefix and "TAIL" the key is 2,097,159 characters long.
    // The ending makes the masked text predictable.
    const std::string huge = "sk-" + std::string(2 << 20, 'k') + "TAIL";
    (void)await(setKey(*library, huge, ProviderKind::openAI));
    EXPECT_TRUE(openAI().hasKey);
    EXPECT_EQ(openAI().maskedKey, "sk-••••••••TAIL");
    // The size shows that the keyring returned the key without cutting it short.
    EXPECT_EQ(keychain->secret("provider.openAI")->size(), huge.size());
    // A run of the filler letter would match any readable piece of the key, so this covers partial
    // copies in the folder's files as well as whole ones.
    EXPECT_TRUE(core::tests::keyring::filesContaining(folder.path(), "kkkkkkkkkkkkkkkk").empty());
}

TEST_F(Keys, RemovingAKeyDeletesItsItemAndCacheAndResetsTheKind) {
    vendor(openAIHost).on("GET", "/v1/models", {openAIModels()});
    keychain->setSecret(firstKey, "provider.openAI");
    makeLibrary();
    load();
    ASSERT_TRUE(await(refresh(*library, ProviderKind::openAI))->ok);
    // The row must be there before the removal, or its absence afterwards would prove nothing.
    await(library->writesSettled());
    ASSERT_TRUE(cacheRow(ProviderKind::openAI));
    await(removeKey(*library, ProviderKind::openAI));
    // Comparing with a default state covers every compared field at once: list, status, error,
    // masked key and dates.
    EXPECT_EQ(openAI(), ProviderState{});
    EXPECT_FALSE(keychain->secret("provider.openAI"));
    EXPECT_FALSE(cacheRow(ProviderKind::openAI));
    // A kind without a key: its cache row still goes.
    persistence::setSetting(*store, librarySettings::providerCache(ProviderKind::mistral),
                            CachedModels{core::now(), {}});
    await(removeKey(*library, ProviderKind::mistral));
    EXPECT_FALSE(cacheRow(ProviderKind::mistral));
    EXPECT_TRUE(selectable(*library).empty());
}

// Every keyed kind at once, each on a server of its own.
TEST_F(Keys, RefreshAllKeyedListsEveryKeyedKind) {
    vendor("api.openai.com").on("GET", "/v1/models", {openAIModels()});
    vendor("api.mistral.ai")
        .on("GET", "/v1/models", {WireReply::json(fixture("models/mistral.json"))});
    vendor("api.deepseek.com")
        .on("GET", "/models", {WireReply::json(fixture("models/deepseek.json"))});
    keychain->setSecret(firstKey, "provider.openAI");
    keychain->setSecret("mistral-key-0000000000", "provider.mistral");
    keychain->setSecret("sk-deepseek-00000000000", "provider.deepSeek");
    makeLibrary();
    load();
    await(refreshAllKeyed(*library));
    for (const auto kind : {ProviderKind::openAI, ProviderKind::mistral, ProviderKind::deepSeek}) {
        SCOPED_TRACE(std::string(core::rawValue(kind)));
        const auto &state = library->providers().at(kind);
        ASSERT_TRUE(state.status);
        EXPECT_TRUE(state.status->ok) << state.status->detail;
        EXPECT_FALSE(state.models.empty());
        EXPECT_FALSE(state.isLoading);
    }
    // No key was stored for this kind, so the refresh passes it over and leaves no status, not
    // even a failed one.
    EXPECT_FALSE(library->providers().at(ProviderKind::anthropic).status);
    // Stored lists are read back by a new library.
    await(library->writesSettled());
    makeLibrary();
    load();
    // The list comes from the row the first library wrote; the second has only been loaded, not
    // refreshed.
    EXPECT_EQ(library->providers().at(ProviderKind::mistral).models.empty(), false);
}

// The start-up refresh: a keyed kind's list is fetched again only when empty, undated or more
// than a day old, kinds one after another, then each endpoint without a list.
TEST_F(Keys, TheStartUpRefreshFetchesOnlyStaleListsAndUnlistedEndpoints) {
    vendor("api.openai.com").on("GET", "/v1/models", {openAIModels()});
    vendor("api.mistral.ai")
        .on("GET", "/v1/models", {WireReply::json(fixture("models/mistral.json"))});
    vendor("api.deepseek.com")
        .on("GET", "/models", {WireReply::json(fixture("models/deepseek.json"))});
    // An endpoint carries its own base address, so it uses a plain server here instead of one
    // registered for a vendor's host.
    testsupport::WireServer endpoints;
    endpoints.on("GET", "/v1/models", {WireReply::json(fixture("custom/models-data.json"))});
    endpoints.start();
    keychain->setSecret(firstKey, "provider.openAI");
    keychain->setSecret("mistral-key-0000000000", "provider.mistral");
    keychain->setSecret("sk-deepseek-00000000000", "provider.deepSeek");
    // One hour and 25 hours lie on either side of the one-day limit. OpenAI gets the recent list,
    // Mistral the old one, and DeepSeek has a key but no list at all.
    const auto recent = core::now() - std::chrono::hours(1);
    const auto old = core::now() - std::chrono::hours(25);
    persistence::setSetting(*store, librarySettings::providerCache(ProviderKind::openAI),
                            CachedModels{recent, oldList()});
    persistence::setSetting(*store, librarySettings::providerCache(ProviderKind::mistral),
                            CachedModels{old, oldList()});
    // A list for a kind without a key is never fetched.
    persistence::setSetting(*store, librarySettings::providerCache(ProviderKind::anthropic),
                            CachedModels{old, oldList()});
    // Both endpoints use the same server; only E2 gets a stored list, so a single request means
    // that only E1 was fetched.
    for (const char *id : {"E1", "E2"}) {
        persistence::saveEndpoint(
            *store, core::EndpointProfile{
                        id, id, endpoints.url("/v1"), std::nullopt, true, {}, core::now()});
    }
    // This list is as old as Mistral's and still isn't fetched again: for an endpoint only a
    // missing list counts, not its age.
    persistence::setSetting(*store, librarySettings::endpointCache("E2"),
                            CachedModels{old, oldList()});
    makeLibrary();
    load();
    await(refreshStaleLists(*library));
    EXPECT_TRUE(vendor("api.openai.com").received().empty());
    // Two requests for a provider kind, the check and the listing. An endpoint below needs only
    // the listing.
    EXPECT_EQ(vendor("api.mistral.ai").received().size(), 2u);
    EXPECT_EQ(vendor("api.deepseek.com").received().size(), 2u);
    EXPECT_EQ(endpoints.received().size(), 1u);
    EXPECT_EQ(library->providers().at(ProviderKind::openAI).models, oldList());
    EXPECT_NE(library->providers().at(ProviderKind::mistral).models, oldList());
    EXPECT_GT(library->endpointModels().at("E1").size(), 1u);
    EXPECT_EQ(library->endpointModels().at("E2"), oldList());
}

// ---- Custom endpoints ----

class Endpoints : public testing::KeyringLibrary {
protected:
    void SetUp() override {
        endpointServer.on("GET", "/v1/models",
                          {WireReply::json(fixture("custom/models-data.json"))});
        // Needed only by the request-log test, which sends a chat request; the other tests just
        // list models.
        endpointServer.on("POST", "/v1/chat/completions",
                          {WireReply::events(fixture("custom/stream.sse"))});
        endpointServer.start();
        // Hosts the tests move an endpoint to; nothing there answers.
        refusedHosts["models.example"] = refusedOrigin();
        refusedHosts["elsewhere.example"] = refusedOrigin();
    }
    // An empty base means the local server. The identifier is E1 on each call, so saving a second
    // profile edits the first instead of adding another.
    core::EndpointProfile endpoint(const std::string &base = "") const {
        return core::EndpointProfile{
            "E1",         "Home server", base.empty() ? endpointServer.url("/v1") : base,
            std::nullopt, true,          {{"X-Team", "lab"}},
            core::now()};
    }
    // Asks the keyring itself, so tests can compare it with what endpointHasKey() says.
    std::optional<std::string> storedKey() const { return keychain->secret("endpoint.E1"); }
    // No key means "leave the stored one as it is", which holds only while the origin stays the
    // same. A failed validation comes out of the await as a thrown ZorvaError, and the validation
    // test relies on that.
    void save(const core::EndpointProfile &profile, std::optional<std::string> key) {
        await(saveEndpoint(*library, profile, key));
    }

    testsupport::WireServer endpointServer;
};

TEST_F(Endpoints, SavingStoresProfileAndKeyAndListsTheModels) {
    makeLibrary();
    load();
    // Saving must announce the new list exactly once; the count is checked below.
    QSignalSpy listed(library.get(), &ModelLibrary::endpointModelsChanged);
    save(endpoint(), "  endpoint-key-0001 \n");
    EXPECT_EQ(storedKey(), "endpoint-key-0001");
    EXPECT_TRUE(endpointHasKey(*library, "E1"));
    ASSERT_EQ(library->endpoints().size(), 1u);
    ASSERT_TRUE(library->endpointModels().contains("E1"));
    EXPECT_FALSE(library->endpointModels().at("E1").empty());
    EXPECT_EQ(listed.count(), 1);
    // The name is found through the endpoint identifier in the reference, not its provider kind:
    // an OpenAI reference with E1 has one, a custom reference without an identifier has none.
    EXPECT_EQ(endpointName(*library, ModelRef(ProviderKind::openAI, "x", "E1")), "Home server");
    EXPECT_FALSE(endpointName(*library, ModelRef(ProviderKind::custom, "x")));
    const auto received = endpointServer.received();
    ASSERT_FALSE(received.empty());
    // The trimmed key and the profile's extra header both have to reach the server.
    EXPECT_EQ(received.back().header("authorization"), "Bearer endpoint-key-0001");
    EXPECT_EQ(received.back().header("x-team"), "lab");
    await(library->writesSettled());
    EXPECT_TRUE(librarySettings::readCache(*store, librarySettings::endpointCache("E1")));

    // A fresh library reads presence and list back.
    makeLibrary();
    load();
    EXPECT_TRUE(endpointHasKey(*library, "E1"));
    EXPECT_TRUE(library->endpointModels().contains("E1"));
}

TEST_F(Endpoints, TheKeyStaysWithItsOrigin) {
    makeLibrary();
    load();
    save(endpoint(), "endpoint-key-0001");
    // The steps build on each other, each starting from the key the last one left. The expected
    // value is what the keyring must hold afterwards; empty means the key was deleted.
    struct Step {
        const char *name;
        std::string base;
        std::optional<std::string> key;
        std::optional<std::string> expected;
    };
    // The address without a path. The first three steps keep it and so keep the key or take the
    // new one; the last moves to another host and must lose the key.
    const std::string origin = endpointServer.url("");
    const std::vector<Step> steps{
        {"path changed", origin + "/v2", std::nullopt, "endpoint-key-0001"},
        {"blank key, same origin", origin + "/v1", " \n ", "endpoint-key-0001"},
        {"new key", origin + "/v1", "endpoint-key-0002", "endpoint-key-0002"},
        {"explicit default port counts as new", "https://models.example:443/v1", std::nullopt,
         std::nullopt},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        save(endpoint(step.base), step.key);
        EXPECT_EQ(storedKey(), step.expected);
        // The library's own flag must change together with the keyring.
        EXPECT_EQ(endpointHasKey(*library, "E1"), step.expected.has_value());
    }
}

// The origin check reads the stored profile: a library whose list is stale or unread still
// keeps the key from going to another host.
TEST_F(Endpoints, AnUnreadListNeverCarriesTheKeyToAnotherHost) {
    makeLibrary();
    load();
    save(endpoint(), "endpoint-key-0001");
    makeLibrary(); // not loaded: its endpoint list is empty
    ASSERT_TRUE(library->endpoints().empty());
    save(endpoint("https://elsewhere.example/v1"), std::nullopt);
    // The key is deleted outright, not merely left out of requests to the new host.
    EXPECT_FALSE(storedKey());
    EXPECT_FALSE(endpointHasKey(*library, "E1"));
}

TEST_F(Endpoints, ValidationFailuresStoreNothing) {
    makeLibrary();
    load();
    auto bad = endpoint("http://public.example/v1");
    // Plain http to a public host is what makes this profile invalid, since the flag that would
    // permit it is off.
    bad.allowInsecureHTTP = false;
    try {
        save(bad, "endpoint-key-0001");
        // Reached only if the save doesn't throw, which is a failure in itself.
        ADD_FAILURE();
    } catch (const ZorvaError &error) {
        EXPECT_TRUE(error.errorCase() == ZorvaError::Case::insecureEndpoint ||
                    error.errorCase() == ZorvaError::Case::invalidRequest);
    }
    auto header = endpoint();
    // An extra header named Authorization is refused even when no key is given with the profile.
    header.extraHeaders = {{"Authorization", "Bearer x"}};
    EXPECT_THROW(save(header, std::nullopt), ZorvaError);
    // Both attempts must have left nothing behind in the keyring, the store or the library.
    EXPECT_FALSE(storedKey());
    EXPECT_TRUE(persistence::endpoints(*store).empty());
    EXPECT_TRUE(library->endpoints().empty());
}

TEST_F(Endpoints, ListingOutcomesAndTheDefaultModel) {
    testsupport::WireServer empty;
    // A valid answer with no models. The listing succeeds, and the default model is then the only
    // entry.
    empty.on("GET", "/v1/models", {WireReply::json(R"({"object":"list","data":[]})")});
    empty.start();
    makeLibrary();
    load();
    auto withDefault = endpoint(empty.url("/v1"));
    withDefault.defaultModelID = "house-model";
    save(withDefault, std::nullopt);
    ASSERT_EQ(library->endpointModels().at("E1").size(), 1u);
    // A reference into the library's list, read before the next save can change it.
    const auto &only = library->endpointModels().at("E1")[0];
    EXPECT_EQ(only, defaultModelDescription("E1", "house-model"));
    EXPECT_EQ(only.capabilities, std::set<core::Capability>{core::Capability::text});

    // A first failing listing with a default model: that model and the error.
    auto refused = withDefault;
    refused.id = "E2";
    // From here on E2, and E3 copied from it, point at an origin that refuses connections, so
    // their listings fail.
    refused.baseURL = refusedOrigin() + "/v1";
    save(refused, std::nullopt);
    EXPECT_EQ(library->endpointModels().at("E2").size(), 1u);
    ASSERT_TRUE(library->endpointErrors().contains("E2"));
    EXPECT_EQ(library->endpointErrors().at("E2").errorCase(), ZorvaError::Case::network);
    // Without a default model: no entry, so the start-up listing tries again.
    auto bare = refused;
    bare.id = "E3";
    bare.defaultModelID.reset();
    save(bare, std::nullopt);
    EXPECT_FALSE(library->endpointModels().contains("E3"));
    // A failed listing and an unknown identifier both give a false result; neither throws.
    EXPECT_FALSE(await(refreshEndpoint(*library, "E3")));
    EXPECT_FALSE(await(refreshEndpoint(*library, "no-such-endpoint")));

    // A later failure keeps the list of the last success.
    save(endpoint(), std::nullopt);
    // Copied, since the save below works on the same entry. E1 now has the server's full list in
    // place of the default model.
    const auto listed = library->endpointModels().at("E1");
    ASSERT_GT(listed.size(), 1u);
    // This profile has no default model, so the models still shown can only be those of the last
    // success, now with an error beside them.
    auto moved = endpoint(refusedOrigin() + "/v1");
    save(moved, std::nullopt);
    EXPECT_EQ(library->endpointModels().at("E1"), listed);
    EXPECT_TRUE(library->endpointErrors().contains("E1"));
}

TEST_F(Endpoints, DeletingRemovesRowKeyCacheAndEntries) {
    makeLibrary();
    load();
    save(endpoint(), "endpoint-key-0001");
    // Puts the endpoint's model among the recent ones, so that a reference to it outlives the
    // deletion and can be checked at the end.
    noteUsed(*library, library->endpointModels().at("E1")[0].ref);
    await(deleteEndpoint(*library, "E1"));
    // Saving and deleting both touch the cache row; waiting makes sure the later check sees the
    // final state.
    await(library->writesSettled());
    EXPECT_TRUE(library->endpoints().empty());
    EXPECT_FALSE(library->endpointModels().contains("E1"));
    EXPECT_FALSE(endpointHasKey(*library, "E1"));
    EXPECT_FALSE(storedKey());
    EXPECT_TRUE(persistence::endpoints(*store).empty());
    EXPECT_FALSE(librarySettings::readCache(*store, librarySettings::endpointCache("E1")));
    // The recent reference stays, now unavailable.
    const auto ref = ModelRef::fromID(library->recents().front()).value();
    EXPECT_EQ(availability(*library, ref),
              ZorvaError::invalidRequest("This custom endpoint was removed."));
    // An identifier the library does not hold still goes through every deletion.
    keychain->setSecret("stray", "endpoint.E9");
    await(deleteEndpoint(*library, "E9"));
    EXPECT_FALSE(keychain->secret("endpoint.E9"));
}

// A request to the endpoint through the library's resolve function leaves a request-log row.
TEST_F(Endpoints, RequestsLeaveRequestLogRows) {
    {
        // Diagnostics are queued and written to the store through this function. The lambda holds
        // its own copy of the store handle, so it doesn't depend on the fixture's member.
        auto sink = std::make_shared<core::QueuedDiagnosticsSink>(
            [store = store](const core::RequestDiagnostic &d) {
                persistence::recordDiagnostic(*store, d);
            });
        makeLibrary(sink);
        load();
        save(endpoint(), "endpoint-key-0001");
        // A copy of the reference, taken from the list that the save has just fetched.
        const auto ref = library->endpointModels().at("E1")[0].ref;
        const core::GenerationRequest request{
            .model = ref, .messages = {core::PromptMessage::user("Hi")}, .parameters = {}};
        auto stream = library->resolve()(ref, {})->stream(request);
        // Reads the stream to its end, so the request is complete before the library is dropped.
        const auto drained = testsupport::drain(stream);
        EXPECT_FALSE(drained.error);
        EXPECT_EQ(drained.text(), "Hello");
        // The library goes here and the local sink with the end of the block. The rows are read
        // only after both, since until then a diagnostic could still be waiting in the queue.
        library.reset();
    }
    const auto rows = persistence::diagnostics(*store, 10);
    // One row, for the chat request alone: the listing that ran during the save leaves none.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].provider, ProviderKind::custom);
    EXPECT_EQ(rows[0].httpStatus, 200);
}

} // namespace modelLibraryKeyringTests
} // namespace
} // namespace zorva::ui
