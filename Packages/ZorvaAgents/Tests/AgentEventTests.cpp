/*
 * Builds one event per case of AgentEvent's variant and checks that equality, hashing and case
 * lookup follow the payload. oneOfEach feeds the first test and is called there twice, so the
 * second list holds separately built payloads that must still match the first. The later tests
 * cover copies, which share their payload, and delegate events, which hold another event and are
 * compared down through it. The last test checks the names and texts that belong to DelegateRole.
 */
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace zorva::agents {
namespace {
namespace agentEventTests {

// One event of each case, in declaration order.
std::vector<AgentEvent> oneOfEach() {
    // Fixed values, with an empty id and date, keep two calls of oneOfEach equal; a random id here
    // would break the comparison with the rebuilt list.
    AgentRunInfo info{
        core::UUID{},   "p", "Profile", "goal", core::ModelRef(core::ProviderKind::openAI, "m"),
        {"calculator"}, 0,   {}};
    return {
        AgentEvent::runStarted(info),
        AgentEvent::stepStarted(1),
        AgentEvent::modelTextDelta("Hel"),
        AgentEvent::planUpdated({}),
        AgentEvent::toolRequested({"c1", "calculator", core::JSONValue::object({}), {}}),
        AgentEvent::approvalRequested({"c1",
                                       core::UUID{},
                                       "write_file",
                                       ToolRisk::writesUserData,
                                       "Write a file.",
                                       {},
                                       {},
                                       {}}),
        AgentEvent::approvalResolved("c1", ApprovalDecision::deny("No.")),
        AgentEvent::toolStarted("c1", "calculator"),
        AgentEvent::toolFinished("c1", "calculator", "4", false, {}),
        AgentEvent::usage(core::TokenUsage(10, 5), core::CostEstimate::unavailable),
        AgentEvent::budgetWarning({BudgetKind::tokens, "Most of the token budget is used."}),
        AgentEvent::checkpointSaved({}),
        AgentEvent::toolRetried("c1", "calculator", "Try again."),
        AgentEvent::delegateStarted("c1#1", DelegateRole::research, "Find it."),
        AgentEvent::delegateEvent("c1#1", AgentEvent::stepStarted(1)),
        AgentEvent::delegateFinished("c1#1", DelegateRole::research, AgentRunStatus::completed(),
                                     "Found."),
        AgentEvent::runFinished(AgentRunStatus::completed(), "Done."),
    };
}

TEST(AgentEvent, SeventeenCasesInOrderEachEqualOnlyToItself) {
    const auto events = oneOfEach();
    // Ties the list to the type: a case added to Value without an entry in oneOfEach stops the
    // test here.
    ASSERT_EQ(events.size(), std::variant_size_v<AgentEvent::Value>);
    std::unordered_set<AgentEvent> distinct;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The position in the list must be the variant index, so changing the order in just one of
        // the two places fails.
        EXPECT_EQ(events[i].index(), i);
        distinct.insert(events[i]);
        // Compares the full 17 by 17 grid, so equality is tested in both directions. The
        // stepStarted(1) inside the delegate event must not equal the plain one at index 1.
        for (std::size_t j = 0; j < events.size(); ++j) {
            EXPECT_EQ(events[i] == events[j], i == j) << i << " " << j;
        }
    }
    // The set drops equal elements, so a size of 17 means that hash and equality together keep the
    // cases apart.
    EXPECT_EQ(distinct.size(), events.size());
    // Rebuilt from equal payloads: equal and hashed alike, though no cell is shared.
    const auto again = oneOfEach();
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], again[i]);
        EXPECT_EQ(std::hash<AgentEvent>{}(events[i]), std::hash<AgentEvent>{}(again[i]));
    }
}

TEST(AgentEvent, CopiesShareThePayload) {
    const auto event = AgentEvent::modelTextDelta(std::string(10'000, 'x'));
    const auto copy = event;
    // Equal addresses show that the copy refers to the same stored value and did not duplicate the
    // 10,000 characters.
    EXPECT_EQ(&event.value(), &copy.value());
    ASSERT_NE(copy.as<AgentEvent::ModelTextDelta>(), nullptr);
    EXPECT_EQ(copy.as<AgentEvent::ToolStarted>(), nullptr);
}

TEST(AgentEvent, NestedEventsCompareToTheDeepestLevel) {
    // Puts the text two delegate levels down, so two results differ just in their innermost
    // payload.
    const auto nest = [](const std::string &text) {
        return AgentEvent::delegateEvent(
            "a", AgentEvent::delegateEvent("b", AgentEvent::modelTextDelta(text)));
    };
    EXPECT_EQ(nest("same"), nest("same"));
    EXPECT_NE(nest("same"), nest("other"));
    // The inner events are equal here, so the difference must come from the delegate's id.
    EXPECT_NE(AgentEvent::delegateEvent("a", AgentEvent::stepStarted(1)),
              AgentEvent::delegateEvent("b", AgentEvent::stepStarted(1)));
    // Kept in a named variable because outer and inner point into its payload.
    const auto deep = nest("deep");
    const auto *outer = deep.as<AgentEvent::DelegateEvent>();
    ASSERT_NE(outer, nullptr);
    const auto *inner = outer->event.as<AgentEvent::DelegateEvent>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->event.as<AgentEvent::ModelTextDelta>()->text, "deep");
}

TEST(DelegateRole, RawValuesTitlesAndInstructions) {
    EXPECT_EQ(core::rawValue(DelegateRole::verification), "verification");
    // Lookup is case-sensitive, and an unknown name gives an empty optional instead of an
    // exception.
    EXPECT_EQ(core::fromRawValue<DelegateRole>("Research"), std::nullopt);
    EXPECT_EQ(title(DelegateRole::synthesis), "Synthesis");
    EXPECT_EQ(symbol(DelegateRole::coding), "chevron.left.forwardslash.chevron.right");
    EXPECT_TRUE(instructions(DelegateRole::planning).starts_with("You are a planning sub-agent."));
}

} // namespace agentEventTests
} // namespace
} // namespace zorva::agents
