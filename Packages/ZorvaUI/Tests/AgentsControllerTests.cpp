/*
 * Drives the agents controller with an SQLite store and a model library, and checks loading,
 * seeding, saving, duplicating, deleting and the handling of store failures. The controller reads
 * stored profiles into its state; the tests await its futures, then compare that state with the
 * rows beneath it. Seeding needs a usable model, so the tests list one with tool support before
 * they expect any profiles. Two stored flags record which seeding is done, and tests that want an
 * empty list set both before the first load. Triggers and a renamed table make chosen store
 * operations fail.
 */
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentsControllerTests {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;
using testing::await;

class AgentsControllerTest : public testing::AppModelFixture {
protected:
    // The same model gives the same controller, so repeated calls within a test see one state.
    AgentsController &controller() { return AgentsController::shared(*model); }

    // A keyed provider listing a model without tools before one with them.
    void keyToolModel() {
        ModelInfo plain = testing::model(ProviderKind::openAI, "plain-model");
        ModelInfo capable = testing::model(ProviderKind::openAI, "tool-model");
        capable.capabilities.insert(core::Capability::tools);
        LibraryAccess::updateProvider(model->library(), ProviderKind::openAI,
                                      [&](ProviderState &state) {
                                          state.hasKey = true;
                                          // The order matters: preferredModel() has to pass over
                                          // the first entry to reach the one with tools, so a
                                          // controller that simply took the first model would
                                          // fail.
                                          state.models = {plain, capable};
                                      });
    }
    static ModelRef toolModel() { return ModelRef(ProviderKind::openAI, "tool-model"); }

    // Keeps the order of the controller's state, so comparisons with this list check the sorting
    // as well as the contents.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto &profile : controller().state().profiles) {
            out.push_back(profile.name);
        }
        return out;
    }
    // Reads the store and not the controller. A flag that was never written gives nullopt, which
    // differs from a stored false.
    std::optional<bool> flag(std::string_view key) {
        return persistence::setting<bool>(*store, key);
    }
    // A profile stored as another build left it: its row and extras.
    void storeRow(const agents::AgentProfile &profile) {
        // Goes past the controller, which learns of the row at its next load.
        persistence::saveAgentProfile(*store, storedProfileRecord(profile, core::now()),
                                      core::now());
    }
    // Call keyToolModel() first: without a usable model there is no draft to dereference.
    agents::AgentProfile draft(std::string name) {
        agents::AgentProfile profile = *controller().newProfileDraft();
        profile.name = std::move(name);
        return profile;
    }
};

TEST_F(AgentsControllerTest, IsOnePerModelAndFirstLoadSeedsTheFourAgentsOnce) {
    keyToolModel();
    EXPECT_EQ(&controller(), &AgentsController::shared(*model));
    EXPECT_EQ(controller().preferredModel(), toolModel());
    QSignalSpy changes(&controller(), &AgentsController::changed);

    // A second load while the first runs joins it.
    QFuture<void> first = controller().load();
    QFuture<void> joined = controller().load();
    await(first);
    await(joined);
    EXPECT_TRUE(controller().state().isLoaded);
    EXPECT_EQ(controller().state().loadError, std::nullopt);
    // Sorted by name and not by order of storing, in which "Research assistant" comes first.
    EXPECT_EQ(names(), (std::vector<std::string>{"Analyst", "Research assistant", "Web researcher",
                                                 "Writing helper"}));
    for (const auto &profile : controller().state().profiles) {
        EXPECT_EQ(profile.model, toolModel());
        EXPECT_TRUE(controller().createdAt().contains(profile.id));
    }
    EXPECT_EQ(persistence::agentProfiles(*store).size(), 4U);
    EXPECT_EQ(flag(AgentsController::startersSeededKey), true);
    EXPECT_EQ(flag(AgentsController::researcherSeededKey), true);

    // A deleted starter stays deleted, and a later load stores nothing more.
    await(controller().deleteProfile(controller().state().profiles.front()));
    // Taken after the deletion, so only the signals of the next load are counted. The spy gives
    // their number and the list below gives what each one names.
    const auto changesBefore = changes.size();
    std::vector<AgentsController::Changes> named;
    QObject::connect(&controller(), &AgentsController::changed,
                     [&](AgentsController::Changes c) { named.push_back(c); });
    await(controller().load());
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Research assistant", "Web researcher", "Writing helper"}));
    // Nothing observable changed: only the resumable runs, which notify on every assignment.
    EXPECT_EQ(changes.size(), changesBefore + 1);
    EXPECT_EQ(named, std::vector<AgentsController::Changes>{AgentsController::Change::resumable});
}

// A load without a usable model still counts as loaded, but it leaves both flags unset. That is
// what lets the later load seed all four; a flag written too early would block them.
TEST_F(AgentsControllerTest, WithoutAUsableModelNothingIsSeededUntilOneIs) {
    EXPECT_EQ(controller().preferredModel(), std::nullopt);
    EXPECT_EQ(controller().newProfileDraft(), std::nullopt);
    await(controller().load());
    EXPECT_TRUE(controller().state().isLoaded);
    EXPECT_TRUE(controller().state().profiles.empty());
    EXPECT_EQ(flag(AgentsController::startersSeededKey), std::nullopt);
    EXPECT_EQ(flag(AgentsController::researcherSeededKey), std::nullopt);

    keyToolModel();
    await(controller().load());
    EXPECT_EQ(controller().state().profiles.size(), 4U);
}

TEST_F(AgentsControllerTest, AUserWithAgentsGetsOnlyTheResearcherAndOnlyWithoutOneOfThatName) {
    keyToolModel();
    // One stored profile is enough to skip the other starters. Their flag is set all the same, so
    // they do not appear at a later load either.
    storeRow(AgentStarters::starters(toolModel()).front()); // "Research assistant"
    await(controller().load());
    EXPECT_EQ(names(), (std::vector<std::string>{"Research assistant", "Web researcher"}));
    EXPECT_EQ(flag(AgentsController::startersSeededKey), true);

    // The researcher's flag gone, a profile of its name keeps another from being stored.
    persistence::removeSetting(*store, AgentsController::researcherSeededKey);
    await(controller().load());
    EXPECT_EQ(names(), (std::vector<std::string>{"Research assistant", "Web researcher"}));
    // The flag is written again although no profile was added, so the name is not what later loads
    // depend on.
    EXPECT_EQ(flag(AgentsController::researcherSeededKey), true);
}

TEST_F(AgentsControllerTest, SavingTrimsTheNameKeepsHostsOnlyWithFetchingAndKeepsTheCreationTime) {
    keyToolModel();
    // With both flags set, the load seeds nothing, and the profile saved below is the only one in
    // the list.
    persistence::setSetting(*store, AgentsController::startersSeededKey, true);
    persistence::setSetting(*store, AgentsController::researcherSeededKey, true);
    await(controller().load());

    const auto fresh = controller().newProfileDraft();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->allowedTools, (std::vector<std::string>{"calculator", "datetime"}));
    EXPECT_EQ(fresh->budgets.wallClockLimit, 600.0);

    // The name has spaces in front and a space and a line break behind; saving has to remove them
    // all.
    agents::AgentProfile profile = draft("  Planner \n");
    profile.preApprovedWebHosts = {"example.org"};
    profile.budgets = agents::AgentBudgets(12, 30, std::nullopt);
    profile.contextWindow = 4096;
    await(controller().save(profile));
    ASSERT_EQ(controller().state().profiles.size(), 1U);
    // A copy, because the later save, duplicate and delete change the list it is taken from.
    const agents::AgentProfile saved = controller().state().profiles.front();
    EXPECT_EQ(saved.name, "Planner");
    // The draft allows only calculator and datetime, so the approved host has no use and is
    // dropped on saving.
    EXPECT_TRUE(saved.preApprovedWebHosts.empty());
    EXPECT_EQ(saved.budgets.maxOutputTokensPerTurn, 2048);
    // The window of 4096 set on the profile is not kept either.
    EXPECT_EQ(saved.contextWindow, std::nullopt);
    const core::Date created = controller().createdAt().at(profile.id);

    // This local profile was not changed by the first save and still holds its host. Allowing
    // web_fetch is therefore the only difference, and the host now stays.
    profile.allowedTools.push_back("web_fetch");
    await(controller().save(profile));
    EXPECT_EQ(controller().state().profiles.front().preApprovedWebHosts,
              (std::vector<std::string>{"example.org"}));
    // Read from the store, to show that saving an existing profile keeps the creation time in its
    // row and not only in the controller's map.
    EXPECT_EQ(persistence::agentProfiles(*store).front().createdAt, created);

    // Duplicating stores a copy under a new id and gives it as built.
    const agents::AgentProfile copy = await(controller().duplicate(saved));
    EXPECT_EQ(copy.name, "Planner copy");
    EXPECT_NE(copy.id, saved.id);
    EXPECT_EQ(names(), (std::vector<std::string>{"Planner", "Planner copy"}));

    // Deleting removes the row, its extras and its creation time.
    await(controller().deleteProfile(saved));
    EXPECT_EQ(names(), (std::vector<std::string>{"Planner copy"}));
    // The extras are a setting under a key made from the profile's id, so they do not go away with
    // the row by themselves; deleting has to remove both.
    EXPECT_EQ(persistence::setting<AgentProfileExtras>(*store, AgentProfileExtras::key(saved.id)),
              std::nullopt);
    EXPECT_FALSE(controller().createdAt().contains(saved.id));
}

TEST_F(AgentsControllerTest, AMissingExtrasRowAndAnEmptyOneLoadDifferently) {
    keyToolModel();
    persistence::setSetting(*store, AgentsController::startersSeededKey, true);
    persistence::setSetting(*store, AgentsController::researcherSeededKey, true);
    agents::AgentProfile bare = draft("Bare");
    agents::AgentProfile empty = draft("Empty");
    storeRow(bare);
    storeRow(empty);
    // Only the second profile gets an extras entry, and it is an empty object. This separates
    // "nothing was stored" from "stored without these fields".
    store->write([&](persistence::Database &db) {
        db.execute("INSERT INTO setting (key, value) VALUES ('" +
                   AgentProfileExtras::key(empty.id) + "', '{}')");
    });
    await(controller().load());
    ASSERT_EQ(names(), (std::vector<std::string>{"Bare", "Empty"}));
    // Without an extras entry the default limit of 600 applies. An entry that lacks the field
    // means no limit, so nullopt must not be replaced by the default there. Planning is on when
    // its field is absent.
    EXPECT_EQ(controller().state().profiles[0].budgets.wallClockLimit, 600.0);
    EXPECT_EQ(controller().state().profiles[1].budgets.wallClockLimit, std::nullopt);
    EXPECT_TRUE(controller().state().profiles[1].planningEnabled);
}

TEST_F(AgentsControllerTest, StoreFailuresReachTheCallerAndLeaveTheListAsItWas) {
    keyToolModel();
    await(controller().load());
    const auto loaded = controller().state().profiles;

    // Refuses inserts only, so the store can still be read while saving fails.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TRIGGER refuse_profiles BEFORE INSERT ON agentProfile "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    // The call stands outside the macro, so the error has to travel through the future; an
    // exception thrown by save() itself would end the test.
    QFuture<void> saving = controller().save(draft("Refused"));
    EXPECT_ANY_THROW(await(saving));
    EXPECT_EQ(controller().state().profiles, loaded);

    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE agentProfile RENAME TO agentProfile_elsewhere");
    });
    // Unlike saving, a failed load does not throw. It puts the reason into the state, still counts
    // as loaded and keeps the profiles read before.
    await(controller().load());
    EXPECT_TRUE(controller().state().isLoaded);
    ASSERT_TRUE(controller().state().loadError);
    EXPECT_FALSE(controller().state().loadError->empty());
    EXPECT_EQ(controller().state().profiles, loaded);

    // A load that succeeds again clears the error.
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE agentProfile_elsewhere RENAME TO agentProfile");
    });
    // The trigger moves with the renamed table and still refuses inserts, but both flags are set,
    // so this load has nothing to insert.
    await(controller().load());
    EXPECT_EQ(controller().state().loadError, std::nullopt);
}

TEST_F(AgentsControllerTest, ASeedingCutShortLeavesTheMissingStartersUnstored) {
    keyToolModel();
    store->write([](persistence::Database &db) {
        // The trigger matches one name only, so the starter that comes before it is stored and
        // seeding stops at this one.
        db.execute("CREATE TRIGGER refuse_analyst BEFORE INSERT ON agentProfile "
                   "WHEN NEW.name = 'Analyst' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    await(controller().load());
    EXPECT_TRUE(controller().state().loadError);
    EXPECT_EQ(flag(AgentsController::startersSeededKey), std::nullopt);
    // The starters are not stored as one unit: the first stays although the second failed. The
    // flag remains unset because the seeding did not reach its end.
    EXPECT_EQ(persistence::agentProfiles(*store).size(), 1U);

    store->write([](persistence::Database &db) { db.execute("DROP TRIGGER refuse_analyst"); });
    await(controller().load());
    EXPECT_EQ(controller().state().loadError, std::nullopt);
    // The one stored profile now makes this a user with agents, so the second load adds only the
    // researcher and sets the flag. The analyst and the writing helper are not made up for.
    EXPECT_EQ(names(), (std::vector<std::string>{"Research assistant", "Web researcher"}));
    EXPECT_EQ(flag(AgentsController::startersSeededKey), true);
}

} // namespace agentsControllerTests
} // namespace
} // namespace zorva::ui
