/*
 * Pins how a request is matched to a model. The router first drops candidates that cannot take the
 * request, noting a reason for each, then orders the rest by routing mode, selects the first and
 * keeps at most three others as fallbacks. Small helpers build candidates and requests so that a
 * test states only what it varies, and failure turns a routing error into its message. Messages
 * and reasons are compared word for word, so a change of wording must be made here as well. The
 * last tests cover failing over after an error, negative and huge counts, and the JSON form of
 * measured speeds.
 */
#include "ZorvaCore/Router/ModelRouter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace modelRouterTests {

using NeedsTools = TaskRequirements::NeedsTools;
using NeedsVision = TaskRequirements::NeedsVision;
using ModelRouter::ProducedOutput;

// A marker used only by this fixture, which candidate turns into an absent context length. The
// router then applies no context limit to the model.
constexpr std::int64_t unknownContext = -1;

// Holds the properties of a model that the tests vary. The defaults describe a text-only model
// with no known context length and no price.
struct Model {
    ProviderKind provider;
    std::string name; // model identifier and display name
    std::set<Capability> capabilities = {Capability::text};
    std::int64_t contextLength = unknownContext;
    std::optional<Pricing> pricing = std::nullopt;
};

// The arguments are prices per million tokens. The cache prices stay absent, as the expected costs
// here come from input and output alone.
Pricing price(double input, double output) {
    return Pricing{input, output, std::nullopt, std::nullopt, "2025-01-01", std::nullopt};
}

ModelRef ref(ProviderKind provider, const std::string &modelID) {
    return ModelRef(provider, modelID, std::nullopt);
}

// Fills in only the model description. Favourite, recency, unavailability and measured speed keep
// their defaults, and tests set them on the returned value.
RouteCandidate candidate(const Model &model) {
    ModelInfo info{ref(model.provider, model.name), model.name,    {}, {}, {}, model.capabilities,
                   MetadataSource::unknown(),       model.pricing, {}, {}, {}};
    // Passing the marker on would give the model a context of -1, and the filter would compare
    // requests with it.
    if (model.contextLength != unknownContext) {
        info.contextLength = model.contextLength;
    }
    return RouteCandidate{.info = std::move(info)};
}

// Uses a provider that runs on the device, so the model passes the on-device and offline tests and
// costs nothing without needing a price.
RouteCandidate local(const std::string &name) {
    return candidate({ProviderKind::mlx, name});
}
// Without a price the cost of the model is unknown rather than zero, which puts it last in the
// cost order.
RouteCandidate cloud(const std::string &name, std::optional<Pricing> pricing = std::nullopt) {
    return candidate({ProviderKind::openAI, name, {Capability::text}, unknownContext, pricing});
}

// Works on its own copy and returns it. The speed comes before the first-token time here, while
// the ObservedPerformance constructor takes them the other way round.
RouteCandidate measured(RouteCandidate c, std::int64_t samples,
                        std::optional<double> tokensPerSecond,
                        std::optional<double> timeToFirstToken = std::nullopt) {
    c.observed = ObservedPerformance(samples, timeToFirstToken, tokensPerSecond);
    return c;
}

// With the defaults this is a short chat: 100 input tokens lie well under the 1500 up to which
// balanced mode stays on the device. Both counts together, 1124, are what a context length is
// checked against.
TaskRequirements request(TaskKind kind = TaskKind::chat, std::int64_t input = 100,
                         std::int64_t output = 1024) {
    return TaskRequirements(kind, NeedsVision::no, NeedsTools::no, input, output);
}

// Runs a decision that is expected to fail and returns its message. Only RoutingError is caught,
// so another exception ends the test, and the text returned on success matches none of the
// expected messages.
std::string failure(RoutingMode mode, const TaskRequirements &task,
                    const std::vector<RouteCandidate> &candidates, const RoutingContext &context) {
    try {
        (void)ModelRouter::decide(mode, task, candidates, context);
    } catch (const RoutingError &error) {
        // The inherited what() must give the same text as message(), for callers that catch only
        // the base exception.
        EXPECT_STREQ(error.what(), error.message().c_str());
        return error.message();
    }
    return "(no failure)";
}

// Keeps the order of the references, which is what the fallback checks are about.
std::vector<std::string> names(const std::vector<ModelRef> &refs) {
    std::vector<std::string> out;
    for (const auto &r : refs) {
        out.push_back(r.modelID);
    }
    return out;
}

TEST(ModelRouter, FailsWhenNothingIsEligible) {
    struct Case {
        RoutingMode mode;
        bool offline;
        std::vector<RouteCandidate> candidates;
        std::string message;
    };
    // The on-device only message comes first and does not change when the computer is offline.
    // Offline is given as the cause in a mode that allows the cloud. Otherwise the general message
    // is used, even if a candidate had its own reason for being unavailable.
    const std::vector<Case> cases = {
        {RoutingMode::balanced, false, {}, "No available model can take this request."},
        {RoutingMode::localOnly,
         false,
         {},
         "No model on this computer can take this request. Download one in Models, or change "
         "the routing mode."},
        {RoutingMode::localOnly,
         true,
         {cloud("a")},
         "No model on this computer can take this request. Download one in Models, or change "
         "the routing mode."},
        {RoutingMode::cloudPreferred,
         true,
         {cloud("a")},
         "This computer is offline and no on-device model can take this request."},
        {RoutingMode::performanceOptimized,
         false,
         {[] {
             auto c = cloud("a");
             c.unavailableReason = "No API key";
             return c;
         }()},
         "No available model can take this request."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure(c.mode, request(), c.candidates, {.isOffline = c.offline}), c.message)
            << rawValue(c.mode);
    }
}

TEST(ModelRouter, FilterRecordsTheFirstFailingTestInCandidateOrder) {
    // This model can neither read images nor call tools, yet only its own unavailability is
    // recorded, because that test runs first.
    auto unavailableBlind = cloud("Unavailable");
    unavailableBlind.unavailableReason = "No API key";
    // The request needs 1000 + 500 = 1500 tokens. A context of 1499 is too small, exactly 1500 is
    // enough, and a model with no known context passes.
    const std::vector<RouteCandidate> candidates = {
        unavailableBlind,
        cloud("Cloud"),
        candidate({ProviderKind::anthropic, "Seeing", {Capability::vision}}),
        candidate({ProviderKind::mlx, "Small", {Capability::vision, Capability::tools}, 1499}),
        candidate({ProviderKind::mlx, "Exact", {Capability::vision, Capability::tools}, 1500}),
        candidate({ProviderKind::mlx, "Unknown", {Capability::vision, Capability::tools}}),
    };
    const auto task =
        TaskRequirements(TaskKind::chat, NeedsVision::yes, NeedsTools::yes, 1000, 500);

    const auto online = ModelRouter::decide(RoutingMode::balanced, task, candidates, {});
    // One reason per model, in candidate order. "Cloud" lacks both abilities but is listed for
    // images alone, as images are tested before tools.
    const std::vector<RouteRecord::Skipped> expected = {
        {"Unavailable", "No API key"},
        {"Cloud", "It cannot read images."},
        {"Seeing", "It cannot call tools."},
        {"Small", "The request needs about 1500 tokens; its context holds 1499."},
    };
    EXPECT_EQ(online.rejected, expected);

    // On-device only comes before offline, for every cloud candidate.
    const auto offline =
        ModelRouter::decide(RoutingMode::localOnly, task, candidates, {.isOffline = true});
    // Fatal, because the lines below index the first three entries.
    ASSERT_GE(offline.rejected.size(), 3u);
    EXPECT_EQ(offline.rejected[0].reason, "No API key");
    EXPECT_EQ(offline.rejected[1].reason,
              "On-device only mode: this model is not on this computer.");
    EXPECT_EQ(offline.rejected[2].reason,
              "On-device only mode: this model is not on this computer.");
    const auto balancedOffline =
        ModelRouter::decide(RoutingMode::balanced, task, candidates, {.isOffline = true});
    // With no on-device rule in this mode, being offline becomes the reason. The same model could
    // not read images either, so the offline test runs before the ability tests.
    EXPECT_EQ(balancedOffline.rejected[1].reason, "This computer is offline.");
}

TEST(ModelRouter, BalancedKeepsShortRequestsOnTheDevice) {
    const std::vector<RouteCandidate> both = {cloud("Cloud"), local("Local")};
    const std::vector<RouteCandidate> localOnly = {local("Local")};
    const std::vector<RouteCandidate> cloudOnly = {cloud("Cloud")};
    struct Case {
        const char *label;
        TaskRequirements task;
        std::vector<RouteCandidate> candidates;
        // Passed on as the sign of a warm device. It changes the order of the models but removes
        // none.
        bool constrained;
        std::string chosen;
        std::string reason;
    };
    // Chat and summary requests stay on the device up to and including 1500 input tokens. Code,
    // agent and reasoning requests go to the cloud at any length, and their kind is given as the
    // reason even at 5000 tokens. When one side has no model the other takes the request, and the
    // reason then usually says which side was missing.
    const std::vector<Case> cases = {
        {"exactly small", request(TaskKind::chat, 1500), both, false, "Local",
         "Balanced mode: a short conversation request stays on this computer."},
        {"summary", request(TaskKind::summarization, 10), both, false, "Local",
         "Balanced mode: a short summary request stays on this computer."},
        {"one token over", request(TaskKind::chat, 1501), both, false, "Cloud",
         "Balanced mode: a long request goes to a cloud model."},
        {"code", request(TaskKind::coding, 10), both, false, "Cloud",
         "Balanced mode: a code request goes to a cloud model."},
        {"long code", request(TaskKind::coding, 5000), both, false, "Cloud",
         "Balanced mode: a code request goes to a cloud model."},
        {"agent", request(TaskKind::agent, 10), both, false, "Cloud",
         "Balanced mode: a agent work request goes to a cloud model."},
        {"reasoning", request(TaskKind::reasoning, 10), both, false, "Cloud",
         "Balanced mode: a reasoning request goes to a cloud model."},
        {"code without cloud", request(TaskKind::coding, 10), localOnly, false, "Local",
         "Balanced mode: no cloud model is available, so an on-device model is used."},
        {"warm device", request(TaskKind::chat, 10), both, true, "Cloud",
         "Balanced mode: this computer is warm, so a cloud model is used."},
        {"warm device without cloud", request(TaskKind::chat, 10), localOnly, true, "Local",
         "Balanced mode: no cloud model is available, so an on-device model is used."},
        // A short request is not called long when only the cloud can take it.
        {"short without device", request(TaskKind::chat, 10), cloudOnly, false, "Cloud",
         "Balanced mode: no on-device model is available, so a cloud model is used."},
        {"long without device", request(TaskKind::chat, 1501), cloudOnly, false, "Cloud",
         "Balanced mode: a long request goes to a cloud model."},
    };
    for (const auto &c : cases) {
        const auto decision = ModelRouter::decide(RoutingMode::balanced, c.task, c.candidates,
                                                  {.deviceIsConstrained = c.constrained});
        EXPECT_EQ(decision.record.selectedName, c.chosen) << c.label;
        // Fatal, since reading the front of an empty vector is undefined.
        ASSERT_FALSE(decision.record.reasons.empty()) << c.label;
        EXPECT_EQ(decision.record.reasons.front(), c.reason) << c.label;
    }
    // On a warm device the on-device model follows the cloud models and may be a fallback.
    const auto warm =
        ModelRouter::decide(RoutingMode::balanced, request(), both, {.deviceIsConstrained = true});
    EXPECT_EQ(names(warm.fallbacks), std::vector<std::string>{"Local"});
}

TEST(ModelRouter, ModesOrderTheirCandidates) {
    // The name would put this model last among the cloud models, so its place at the front comes
    // from being a favourite.
    auto favourite = cloud("Zed");
    favourite.isFavorite = true;
    // Three cloud and two on-device models, listed out of order for all the modes below. Three of
    // them have five speed samples each; the other two have never been measured.
    const std::vector<RouteCandidate> candidates = {
        measured(local("Slow"), 5, 10.0),
        measured(cloud("beta", price(1, 1)), 5, 80.0),
        measured(local("Fast"), 5, 50.0),
        cloud("Alpha", price(2, 2)),
        favourite,
    };
    struct Case {
        RoutingMode mode;
        std::vector<std::string> order; // chosen, then fallbacks
        std::string reason;
    };
    // Cloud preferred puts the favourite first, then "Alpha" and "beta" by name, then the
    // on-device models, where "Slow" falls outside the limit of three fallbacks. Fastest goes 80,
    // 50 and 10 tokens per second, then the unmeasured models, again favourite first, which leaves
    // out "Alpha".
    const std::vector<Case> cases = {
        {RoutingMode::localOnly,
         {"Fast", "Slow"},
         "On-device only mode: the request stays on this computer."},
        {RoutingMode::cloudPreferred, {"Zed", "Alpha", "beta", "Fast"}, "Cloud preferred mode."},
        // Both on-device models cost nothing; the name decides, and no cloud model follows.
        {RoutingMode::costOptimized,
         {"Fast", "Slow"},
         "Lowest cost mode: the cheapest model that can do this task."},
        {RoutingMode::performanceOptimized,
         {"beta", "Fast", "Slow", "Zed"},
         "Fastest mode: ranked on speeds measured on this computer. TEVK Zorva does not measure "
         "answer quality."},
    };
    for (const auto &c : cases) {
        const auto decision = ModelRouter::decide(c.mode, request(), candidates, {});
        // Joins the selected model and its fallbacks into one list, so that a single comparison
        // covers the whole ranking.
        std::vector<std::string> order{decision.record.selected.modelID};
        const auto rest = names(decision.fallbacks);
        order.insert(order.end(), rest.begin(), rest.end());
        EXPECT_EQ(order, c.order) << rawValue(c.mode);
        EXPECT_EQ(decision.record.reasons.front(), c.reason) << rawValue(c.mode);
    }
    // The mode is unchanged, but the first reason must now admit that its preference could not be
    // met.
    const auto noCloud = ModelRouter::decide(RoutingMode::cloudPreferred, request(),
                                             std::vector{local("Local")}, {});
    EXPECT_EQ(noCloud.record.reasons.front(),
              "No cloud model is available, so an on-device model is used.");
}

TEST(ModelRouter, PreferenceOrderIsFavouriteThenRecencyThenName) {
    auto favourite = cloud("zz");
    favourite.isFavorite = true;
    // A lower recency means more recent use, so 0 ranks ahead of 4, and a model with any recency
    // ranks ahead of one with none.
    auto recent = cloud("yy");
    recent.recency = 0;
    auto older = cloud("xx");
    older.recency = 4;
    const auto lowerName = cloud("apple");
    const auto upperName = cloud("Banana");
    const std::vector<RouteCandidate> candidates = {upperName, older, lowerName, recent, favourite};
    const auto decision =
        ModelRouter::decide(RoutingMode::cloudPreferred, request(), candidates, {});
    EXPECT_EQ(decision.record.selectedName, "zz");
    // "Banana" would come fifth and is cut off by the limit of three fallbacks, so its place after
    // "apple" is checked directly below.
    EXPECT_EQ(names(decision.fallbacks), (std::vector<std::string>{"yy", "xx", "apple"}));
    // Names compare without regard to letter case.
    EXPECT_TRUE(ModelRouter::preferredFirst(lowerName, upperName));
    EXPECT_FALSE(ModelRouter::preferredFirst(upperName, lowerName));
    // Names that differ only in letter case tie. A comparison used for sorting must be false for
    // equivalent items, otherwise the result of the sort is undefined.
    EXPECT_FALSE(ModelRouter::preferredFirst(cloud("same"), cloud("SAME")));
}

TEST(ModelRouter, CostOrderPutsUnpricedLastAndTiesByPreference) {
    // Three models share the price 1 and 1, so their order can only come from the preference
    // rules: favourite, then recently used, then name.
    auto favourite = cloud("Favourite", price(1, 1));
    favourite.isFavorite = true;
    auto recent = cloud("Recent", price(1, 1));
    recent.recency = 1;
    const std::vector<RouteCandidate> candidates = {cloud("Unpriced"),
                                                    cloud("Named", price(1, 1)),
                                                    recent,
                                                    cloud("Dear", price(10, 10)),
                                                    favourite,
                                                    local("Local")};
    const auto decision =
        ModelRouter::decide(RoutingMode::costOptimized, request(), candidates, {});
    EXPECT_EQ(decision.record.selectedName, "Local");
    // Zero, not absent: an on-device model has a known cost.
    EXPECT_EQ(decision.record.estimatedCostUSD, 0.0);
    // On the device: no cloud fallback.
    EXPECT_TRUE(decision.fallbacks.empty());

    auto withoutLocal = candidates;
    // Removes "Local", which works only because it stands last in the list above.
    withoutLocal.pop_back();
    const auto cloudDecision =
        ModelRouter::decide(RoutingMode::costOptimized, request(), withoutLocal, {});
    // The three cheap models come first, ordered by preference, then the dear one. "Unpriced"
    // ranks after it and no longer fits into the three fallbacks.
    EXPECT_EQ(cloudDecision.record.selectedName, "Favourite");
    EXPECT_EQ(names(cloudDecision.fallbacks),
              (std::vector<std::string>{"Recent", "Named", "Dear"}));

    // Two unpriced models tie and fall back to the preference order.
    const auto unpriced = ModelRouter::decide(RoutingMode::costOptimized, request(),
                                              std::vector{cloud("b"), cloud("A")}, {});
    // Letter case is ignored, so "A" comes before "b", and the decision carries no estimate rather
    // than a zero.
    EXPECT_EQ(unpriced.record.selectedName, "A");
    EXPECT_EQ(unpriced.record.estimatedCostUSD, std::nullopt);
}

TEST(ModelRouter, EstimatesCostFromPricesPerMillionTokens) {
    const auto task = request(TaskKind::chat, 2000, 1000);
    // Input costs 2000 × 3 / 1000000 = 0.006 and output 1000 × 15 / 1000000 = 0.015, together
    // 0.021. The comparison allows for rounding in the last digits.
    EXPECT_DOUBLE_EQ(*ModelRouter::cost(cloud("c", price(3, 15)), task), 0.021);
    // An unknown price gives no cost at all, which keeps such a model from passing as free.
    EXPECT_EQ(ModelRouter::cost(cloud("c"), task), std::nullopt);
    EXPECT_EQ(ModelRouter::cost(local("l"), task), 0.0);
    // A priced on-device model still costs nothing.
    auto pricedLocal = local("l");
    pricedLocal.info.pricing = price(3, 15);
    EXPECT_EQ(ModelRouter::cost(pricedLocal, task), 0.0);
}

TEST(ModelRouter, SpeedOrderNeedsThreeSamples) {
    // Two samples at 500 tokens per second are too few to count, so the model with three samples
    // at only 5 wins. Nine samples without a speed figure do not help either, as a first-token
    // time alone gives no rank here.
    const std::vector<RouteCandidate> candidates = {
        measured(local("Few"), 2, 500.0), measured(local("Enough"), 3, 5.0),
        measured(local("NoSpeed"), 9, std::nullopt, 0.1)};
    const auto decision =
        ModelRouter::decide(RoutingMode::performanceOptimized, request(), candidates, {});
    EXPECT_EQ(decision.record.selectedName, "Enough");
    // The unmeasured ones tie and keep their name order.
    EXPECT_EQ(names(decision.fallbacks), (std::vector<std::string>{"Few", "NoSpeed"}));

    const auto few = ModelRouter::decide(RoutingMode::localOnly, request(),
                                         std::vector{measured(local("Few"), 2, 500.0)}, {});
    // The speed line follows the mode's reason. Using at() makes a missing second entry throw
    // instead of reading past the end.
    EXPECT_EQ(few.record.reasons.at(1),
              "No speed measurement on this computer yet for this model.");
}

TEST(ModelRouter, SpeedLineShowsWhatWasMeasured) {
    struct Case {
        std::optional<ObservedPerformance> observed;
        // The expected line, or absent when the decision must not mention speed at all.
        std::optional<std::string> line;
    };
    // Fewer than three samples count as no measurement, whatever figures they hold. With three
    // samples but no figures the line is left out, as neither wording would be true. Speeds are
    // rounded to whole tokens, 41.3 to 41, and times to one decimal, 0.84 to 0.8.
    const std::vector<Case> cases = {
        {std::nullopt, "No speed measurement on this computer yet for this model."},
        {ObservedPerformance(2, 0.5, 40.0),
         "No speed measurement on this computer yet for this model."},
        {ObservedPerformance(3, std::nullopt, std::nullopt), std::nullopt},
        {ObservedPerformance(5, std::nullopt, 41.3), "Measured here over 5 answers: 41 tokens/s."},
        {ObservedPerformance(5, 0.84, std::nullopt),
         "Measured here over 5 answers: first token in 0.8 s."},
        {ObservedPerformance(12, 0.84, 41.3),
         "Measured here over 12 answers: 41 tokens/s, first token in 0.8 s."},
    };
    for (const auto &c : cases) {
        auto model = local("Local");
        model.observed = c.observed;
        const auto decision =
            ModelRouter::decide(RoutingMode::localOnly, request(), std::vector{model}, {});
        std::vector<std::string> expected{
            "On-device only mode: the request stays on this computer."};
        if (c.line) {
            expected.push_back(*c.line);
        }
        // Comparing the whole list also proves that no line was added in the case where none is
        // expected.
        EXPECT_EQ(decision.record.reasons, expected);
    }
}

TEST(ModelRouter, ReasonsAndRecordOfTheChosenModel) {
    // A custom endpoint counts as a cloud model for the mode, as the first reason shows, while its
    // location is recorded as the user's own server.
    auto chosen = candidate({ProviderKind::custom,
                             "Own",
                             {Capability::vision, Capability::tools},
                             unknownContext,
                             price(1, 2)});
    chosen.isFavorite = true;
    chosen.observed = ObservedPerformance(4, 1.26, 20.0);
    const auto task =
        TaskRequirements(TaskKind::vision, NeedsVision::yes, NeedsTools::yes, 1000, 500);
    // The two times enclose the decision, so its time stamp can be checked without a fixed clock.
    const Date before = now();
    const auto decision =
        ModelRouter::decide(RoutingMode::cloudPreferred, task, std::vector{chosen}, {});
    const Date after = now();
    const RouteRecord &record = decision.record;
    // The order is fixed: the mode, the favourite, the measured speed, then the abilities that the
    // request asked for. The time 1.26 is shown as 1.3.
    EXPECT_EQ(record.reasons,
              (std::vector<std::string>{
                  "Cloud preferred mode.",
                  "It is one of your favourites.",
                  "Measured here over 4 answers: 20 tokens/s, first token in 1.3 s.",
                  "It can read images.",
                  "It can call tools.",
              }));
    EXPECT_EQ(record.mode, RoutingMode::cloudPreferred);
    EXPECT_EQ(record.task, TaskKind::vision);
    EXPECT_EQ(record.selected, ref(ProviderKind::custom, "Own"));
    EXPECT_EQ(record.selectedName, "Own");
    EXPECT_EQ(record.location, ExecutionLocation::ownServer);
    // The estimate is (1000 × 1 + 500 × 2) / 1000000 = 0.002.
    EXPECT_DOUBLE_EQ(*record.estimatedCostUSD, 0.002);
    EXPECT_TRUE(record.fallbackHistory.empty());
    // Both bounds are inclusive because the clock may not advance between the calls.
    EXPECT_LE(before, record.decidedAt);
    EXPECT_LE(record.decidedAt, after);
}

TEST(ModelRouter, FallbacksStayOnTheDeviceAndNumberAtMostThree) {
    const std::vector<RouteCandidate> mixed = {local("L1"), cloud("C1"), local("L2"), cloud("C2")};
    const auto onDevice = ModelRouter::decide(RoutingMode::balanced, request(), mixed, {});
    EXPECT_EQ(onDevice.record.selectedName, "L1");
    EXPECT_EQ(onDevice.record.location, ExecutionLocation::onDevice);
    // Neither cloud model is listed, so a request that was routed to the device is not offered to
    // the cloud when the model fails.
    EXPECT_EQ(names(onDevice.fallbacks), std::vector<std::string>{"L2"});

    // A cloud choice keeps every remaining candidate, on-device ones included.
    const auto inCloud =
        ModelRouter::decide(RoutingMode::balanced, request(TaskKind::coding), mixed, {});
    EXPECT_EQ(names(inCloud.fallbacks), (std::vector<std::string>{"C2", "L1", "L2"}));

    const std::vector<RouteCandidate> six = {cloud("a"), cloud("b"), cloud("c"),
                                             cloud("d"), cloud("e"), cloud("f")};
    const auto many = ModelRouter::decide(RoutingMode::cloudPreferred, request(), six, {});
    // "a" is selected and the next three become fallbacks; "e" and "f" are dropped without being
    // counted as rejected by the filter.
    EXPECT_EQ(names(many.fallbacks), (std::vector<std::string>{"b", "c", "d"}));
}

TEST(ModelRouter, ManualModeTakesTheConversationsModel) {
    auto unavailable = cloud("Keyless");
    unavailable.unavailableReason = "No API key";
    const std::vector<RouteCandidate> candidates = {unavailable, cloud("Chosen", price(1, 1)),
                                                    local("Local")};
    const RoutingContext context{.manual = ref(ProviderKind::openAI, "Chosen")};
    // The filter still runs in manual mode, so "Keyless" is recorded as rejected even though it
    // was not the choice. The other usable model does not become a fallback.
    const auto decision = ModelRouter::decide(RoutingMode::manual, request(), candidates, context);
    EXPECT_EQ(decision.record.selectedName, "Chosen");
    EXPECT_EQ(decision.record.mode, RoutingMode::manual);
    EXPECT_EQ(decision.record.reasons, std::vector<std::string>{"You chose this model."});
    EXPECT_TRUE(decision.fallbacks.empty());
    EXPECT_EQ(decision.rejected, (std::vector<RouteRecord::Skipped>{{"Keyless", "No API key"}}));
    EXPECT_EQ(decision.record.location, ExecutionLocation::cloud);
    EXPECT_TRUE(decision.record.estimatedCostUSD.has_value());

    struct Case {
        const char *label;
        RoutingContext context;
        std::string message;
    };
    // A model that is in the list but was filtered out gives its reason. One that is not in the
    // list is called not available, and the whole reference must match: another provider, or the
    // same provider and name with an endpoint, is a different model.
    const std::vector<Case> cases = {
        {"none chosen", {}, "No model is selected for this conversation."},
        {"offline",
         {.isOffline = true, .manual = ref(ProviderKind::openAI, "Chosen")},
         "The selected model cannot take this request: This computer is offline."},
        {"unavailable",
         {.manual = ref(ProviderKind::openAI, "Keyless")},
         "The selected model cannot take this request: No API key"},
        {"not offered",
         {.manual = ref(ProviderKind::anthropic, "Chosen")},
         "The selected model is not available."},
        {"other endpoint",
         {.manual = ModelRef(ProviderKind::openAI, "Chosen", "e1")},
         "The selected model is not available."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure(RoutingMode::manual, request(), candidates, c.context), c.message)
            << c.label;
    }
}

TEST(ModelRouter, ManualFailureGivesTheSelectedModelsOwnReason) {
    // Two providers offer a model under the same display name; the first is rejected for
    // another reason than the selected one.
    auto elsewhere = candidate({ProviderKind::openRouter, "GPT"});
    elsewhere.unavailableReason = "No API key";
    auto selected = candidate({ProviderKind::openAI, "GPT", {Capability::text}, 1000});
    const std::vector<RouteCandidate> candidates = {elsewhere, selected};
    // The request needs 800 + 500 = 1300 tokens and the selected model holds 1000, so that is the
    // reason which must be reported.
    EXPECT_EQ(failure(RoutingMode::manual, request(TaskKind::chat, 800, 500), candidates,
                      {.manual = ref(ProviderKind::openAI, "GPT")}),
              "The selected model cannot take this request: The request needs about 1300 "
              "tokens; its context holds 1000.");
}

TEST(ModelRouter, FailOverOnlyBeforeOutputAndForPassingFailures) {
    struct Case {
        ZorvaError error;
        bool mayFailOver;
    };
    // Failures of the account, the service, the connection or the engine allow another model to be
    // tried. Errors about the request itself, replies that could not be understood and a
    // cancellation do not. The status code makes no difference: server errors 400 and 503 both
    // pass.
    const std::vector<Case> cases = {
        {ZorvaError::missingCredential(ProviderKind::openAI), true},
        {ZorvaError::unauthorized(), true},
        {ZorvaError::rateLimited(2.0), true},
        {ZorvaError::quotaExceeded(), true},
        {ZorvaError::modelNotFound("m"), true},
        {ZorvaError::overloaded(), true},
        {ZorvaError::server(400), true},
        {ZorvaError::server(503, "down"), true},
        {ZorvaError::network("offline"), true},
        {ZorvaError::local("engine"), true},
        {ZorvaError::timeout(), true},
        {ZorvaError::forbidden(), false},
        {ZorvaError::contextTooLong(), false},
        {ZorvaError::contentFiltered(), false},
        {ZorvaError::invalidRequest("bad"), false},
        {ZorvaError::insecureEndpoint("http"), false},
        {ZorvaError::decoding("x"), false},
        {ZorvaError::protocolViolation("x"), false},
        {ZorvaError::unsupported("x"), false},
        {ZorvaError::internalFailure("x"), false},
        {ZorvaError::cancelled(), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ModelRouter::mayFailOver(c.error, ProducedOutput::no), c.mayFailOver)
            << c.error.title();
        // Once output has been produced the answer is no for each of these errors, including those
        // that would otherwise pass.
        EXPECT_FALSE(ModelRouter::mayFailOver(c.error, ProducedOutput::yes)) << c.error.title();
    }
}

TEST(RoutingError, CanonicallyEquivalentMessagesAreEqualAndHashAlike) {
    // This message has the accented letter as one code point, the next as an e with a combining
    // accent. Both look the same to a reader, so they must be equal, and equal values must share a
    // hash to work in unordered containers.
    const auto composed = RoutingError::noSuitableModel("The selected model cannot take this "
                                                        "request: Caf\u00E9 is offline.");
    const auto decomposed = RoutingError::noSuitableModel("The selected model cannot take this "
                                                          "request: Cafe\u0301 is offline.");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<RoutingError>{}(composed), std::hash<RoutingError>{}(decomposed));
    EXPECT_NE(composed, RoutingError::noSuitableModel("The selected model is not available."));
}

TEST(ModelRouter, RequirementsAndMeasurementsClampNegativeCounts) {
    // The constructor raises negative counts to zero, -5 and -1 alike, so later sums start from
    // valid numbers.
    const auto task = TaskRequirements(TaskKind::chat, NeedsVision::no, NeedsTools::yes, -5, -1);
    EXPECT_EQ(task.inputTokens, 0);
    EXPECT_EQ(task.outputTokens, 0);
    EXPECT_TRUE(task.needsTools);
    EXPECT_FALSE(task.needsVision);
    EXPECT_EQ(ObservedPerformance(-3, std::nullopt, 1.0).samples, 0);
    // Huge counts do not overflow the context check.
    const auto huge = TaskRequirements(TaskKind::chat, NeedsVision::no, NeedsTools::no,
                                       std::numeric_limits<std::int64_t>::max(), 10);
    // Adding 10 to the largest 64-bit integer would overflow, which is undefined for signed
    // values. The sum stops at that largest value instead, as the message shows, and so still
    // exceeds the context of 1000. "Unknown" has no recorded context and is therefore accepted.
    const auto decision = ModelRouter::decide(
        RoutingMode::balanced, huge,
        std::vector{candidate({ProviderKind::openAI, "Small", {Capability::text}, 1000}),
                    cloud("Unknown")},
        {});
    EXPECT_EQ(decision.record.selectedName, "Unknown");
    EXPECT_EQ(decision.rejected.at(0).reason,
              "The request needs about 9223372036854775807 tokens; its context holds 1000.");
}

TEST(ObservedPerformance, CodedFormLeavesOutAbsentFiguresAndDoesNotClamp) {
    EXPECT_EQ(encode(ObservedPerformance(4, std::nullopt, 12.5)).serialized(),
              R"({"samples":4,"tokensPerSecond":12.5})");
    // All four figures are set, so the round trip would reveal one that is lost or swapped.
    const ObservedPerformance full(7, 0.25, 30.0, 0.5);
    EXPECT_EQ(decode<ObservedPerformance>(encode(full)), full);
    const auto negative =
        decode<ObservedPerformance>(*JSONValue::parse(R"({"samples":-2,"timeToFirstToken":null})"));
    // Reading keeps -2 as it was stored, whereas the constructor would have made it 0.
    EXPECT_EQ(negative.samples, -2);
    EXPECT_EQ(negative.timeToFirstToken, std::nullopt);
    // The sample count is the one key required here; the figures may be missing or null.
    EXPECT_THROW((void)decode<ObservedPerformance>(*JSONValue::parse(R"({"tokensPerSecond":1})")),
                 DecodingError);
}

} // namespace modelRouterTests
} // namespace
} // namespace zorva::core
