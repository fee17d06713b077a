/*
 * Checks how a generation request is cut down to what a model accepts. negotiate takes the
 * parameters, the tools, a flag for images and the model's description; it returns the parameters
 * and tools to send, plus notes on what was dropped or lowered. The tests vary one model trait at
 * a time through a shared builder, then a last one trips the rules together to fix the order of
 * the notes. Several compare whole parameter sets, so a field altered by mistake fails as well.
 * Note texts are matched word for word, so rewording one means changing it here too.
 */
#include "ZorvaCore/Budget/ParameterNegotiator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace parameterNegotiatorTests {

using ParameterNegotiator::HasImages;
using ParameterNegotiator::negotiate;

// Builds a model from just the traits that negotiation is tested on. An absent supported set means
// nothing was reported and restricts nothing, whereas an empty set refuses all four parameters it
// governs; an absent maxOutput means no known maximum. The braced list is positional, so its order
// has to follow ModelInfo.
ModelInfo model(ProviderKind provider, std::set<Capability> capabilities,
                std::optional<std::set<std::string>> supported = std::nullopt,
                std::optional<std::int64_t> maxOutput = std::nullopt) {
    ModelInfo info{ModelRef(provider, "m"),
                   "M",
                   std::nullopt,
                   std::nullopt,
                   maxOutput,
                   std::move(capabilities),
                   MetadataSource::unknown(),
                   std::nullopt,
                   std::move(supported),
                   std::nullopt,
                   std::nullopt};
    return info;
}

// Used where capabilities should not interfere, so that any note comes from the provider, the
// parameter names or the output limit.
const std::set<Capability> everything{Capability::text, Capability::vision, Capability::tools,
                                      Capability::reasoning};
const std::vector<ToolDefinition> oneTool{
    ToolDefinition{"calculator", "Adds numbers.", JSONValue::object({{"type", "object"}})}};

// Sets a value for each rule to act on. The 8000 output tokens matter in two ways: they equal the
// maximum in the test where nothing changes and exceed the 4096 in the test of note order. A new
// parameter with its own rule should be filled in here, or those two tests will not exercise it.
GenerationParameters fullParameters() {
    GenerationParameters p;
    p.temperature = 0.7;
    p.topP = 0.9;
    p.maxOutputTokens = 8000;
    p.reasoning = ReasoningEffort::high;
    p.seed = 42;
    p.stop = {"END"};
    p.contextLength = 32768;
    p.topK = 40;
    p.repetitionPenalty = 1.1;
    return p;
}

// Every input is chosen to avoid a rule: MLX keeps top-k and the repetition penalty, the set names
// all four governed parameters, the capabilities cover reasoning, tools and images, and a request
// of 8000 against a maximum of 8000 is not above it.
TEST(ParameterNegotiator, AcceptedRequestPassesUnchanged) {
    const auto parameters = fullParameters();
    const auto result =
        negotiate(parameters, oneTool, HasImages::yes,
                  model(ProviderKind::mlx, everything,
                        std::set<std::string>{"temperature", "top_p", "seed", "stop"}, 8000));
    EXPECT_EQ(result.parameters, parameters);
    EXPECT_EQ(result.tools, oneTool);
    EXPECT_TRUE(result.notes.empty());
}

TEST(ParameterNegotiator, EmptyParameterSetRefusesTheFourSampled) {
    auto parameters = GenerationParameters{};
    parameters.temperature = 0.7;
    parameters.topP = 0.9;
    parameters.seed = 42;
    parameters.stop = {"END"};
    // Context length is not governed by the reported set, so it must survive without a note.
    parameters.contextLength = 4096;
    const auto result = negotiate(parameters, {}, HasImages::no,
                                  model(ProviderKind::openAI, everything, std::set<std::string>{}));
    EXPECT_EQ(result.notes, (std::vector<std::string>{
                                "Temperature is not accepted by this model.",
                                "Top-p is not accepted by this model.",
                                "Seed is not accepted by this model.",
                                "Stop sequences are not accepted by this model.",
                            }));
    // Starting from an empty set and adding only the context length proves that the four refused
    // values were cleared, not merely noted.
    GenerationParameters expected;
    expected.contextLength = 4096;
    EXPECT_EQ(result.parameters, expected);

    // Without a reported set all four pass; names compare exactly.
    EXPECT_TRUE(negotiate(parameters, {}, HasImages::no, model(ProviderKind::openAI, everything))
                    .notes.empty());
    const auto cased =
        negotiate(parameters, {}, HasImages::no,
                  model(ProviderKind::openAI, everything,
                        std::set<std::string>{"Temperature", "top_p", "seed", "stop"}));
    // The capitalised name fails to match "temperature", and that costs only this one parameter;
    // the three names spelled correctly still pass.
    EXPECT_EQ(cased.notes, std::vector<std::string>{"Temperature is not accepted by this model."});
    EXPECT_EQ(cased.parameters.temperature, std::nullopt);
    EXPECT_EQ(cased.parameters.topP, 0.9);
}

// This rule looks at the provider, not at capabilities or reported names: the models here have
// every tested capability and no reported set, yet only MLX keeps the two values.
TEST(ParameterNegotiator, TopKAndRepetitionPenaltyOnlyForMLX) {
    struct Case {
        ProviderKind provider;
        bool kept;
    };
    const Case cases[] = {{ProviderKind::mlx, true},
                          {ProviderKind::appleFoundation, false},
                          {ProviderKind::openAI, false},
                          {ProviderKind::custom, false}};
    GenerationParameters parameters;
    parameters.topK = 40;
    parameters.repetitionPenalty = 1.1;
    for (const auto &c : cases) {
        const auto result = negotiate(parameters, {}, HasImages::no, model(c.provider, everything));
        if (c.kept) {
            EXPECT_EQ(result.parameters, parameters) << id(c.provider);
            EXPECT_TRUE(result.notes.empty()) << id(c.provider);
        } else {
            // Only these two values were set, so once both are dropped the result equals a default
            // parameter set.
            EXPECT_EQ(result.parameters, GenerationParameters{}) << id(c.provider);
            EXPECT_EQ(result.notes,
                      (std::vector<std::string>{
                          "Top-k applies to on-device MLX models only.",
                          "The repetition penalty applies to on-device MLX models only."}))
                << id(c.provider);
        }
    }
}

TEST(ParameterNegotiator, ReasoningEffortNeedsTheCapability) {
    // Text alone, so a requested effort has nothing to back it.
    const auto plain = model(ProviderKind::anthropic, {Capability::text});
    for (const auto effort :
         {ReasoningEffort::low, ReasoningEffort::medium, ReasoningEffort::high}) {
        GenerationParameters parameters;
        parameters.reasoning = effort;
        const auto result = negotiate(parameters, {}, HasImages::no, plain);
        EXPECT_EQ(result.parameters.reasoning, std::nullopt);
        EXPECT_EQ(result.notes, std::vector<std::string>{"This model has no reasoning control."});
        // The same effort passes once the model has the reasoning capability, even as its only
        // one, which shows that the rule depends on nothing else.
        EXPECT_EQ(negotiate(parameters, {}, HasImages::no,
                            model(ProviderKind::anthropic, {Capability::reasoning}))
                      .parameters.reasoning,
                  effort);
    }
    // Off asks for nothing the model lacks, so it is kept and not noted. A rule that tested merely
    // whether the field is set would wrongly drop it.
    GenerationParameters off;
    off.reasoning = ReasoningEffort::off;
    const auto kept = negotiate(off, {}, HasImages::no, plain);
    EXPECT_EQ(kept.parameters.reasoning, ReasoningEffort::off);
    EXPECT_TRUE(kept.notes.empty());
    EXPECT_TRUE(negotiate({}, {}, HasImages::no, plain).notes.empty());
}

// Tools come back as a list that can be emptied, but images enter only as a yes or no, so a
// refusal of images shows up here solely as a note.
TEST(ParameterNegotiator, ToolsAndImagesNeedTheirCapabilities) {
    const auto textOnly = model(ProviderKind::openAI, {Capability::text});
    const auto withTools = negotiate({}, oneTool, HasImages::yes, textOnly);
    EXPECT_TRUE(withTools.tools.empty());
    EXPECT_EQ(withTools.notes,
              (std::vector<std::string>{"This model does not support tools.",
                                        "This model cannot read images; they were left out."}));
    // Nothing asked, nothing noted.
    EXPECT_TRUE(negotiate({}, {}, HasImages::no, textOnly).notes.empty());
    const auto capable =
        negotiate({}, oneTool, HasImages::yes, model(ProviderKind::openAI, everything));
    EXPECT_EQ(capable.tools, oneTool);
    EXPECT_TRUE(capable.notes.empty());
}

TEST(ParameterNegotiator, OutputLimitLoweredToTheModelsMaximum) {
    struct Case {
        std::optional<std::int64_t> requested;
        std::optional<std::int64_t> modelMaximum;
        std::optional<std::int64_t> sent;
        bool noted;
    };
    // Only a request above a known maximum is lowered: 8000 against 4096 sends 4096 with a note,
    // while 4096 against 4096 is untouched and silent. With no known maximum 8000 goes through,
    // and an unset request stays unset instead of being filled with the maximum.
    const Case cases[] = {
        {8000, 4096, 4096, true},
        {4096, 4096, 4096, false},
        {1000, 4096, 1000, false},
        {8000, std::nullopt, 8000, false},
        {std::nullopt, 4096, std::nullopt, false},
    };
    for (const auto &c : cases) {
        GenerationParameters parameters;
        parameters.maxOutputTokens = c.requested;
        const auto result =
            negotiate(parameters, {}, HasImages::no,
                      model(ProviderKind::openAI, everything, std::nullopt, c.modelMaximum));
        EXPECT_EQ(result.parameters.maxOutputTokens, c.sent);
        // Counting is enough here, since the wording of the note is pinned by the test of note
        // order.
        EXPECT_EQ(result.notes.size(), c.noted ? 1u : 0u);
    }
}

// Trips all the rules in one call: a provider other than MLX, an empty supported set, text as the
// sole capability, and a maximum of 4096 below the requested 8000.
TEST(ParameterNegotiator, NotesFollowTheRuleOrder) {
    const auto result = negotiate(
        fullParameters(), oneTool, HasImages::yes,
        model(ProviderKind::appleFoundation, {Capability::text}, std::set<std::string>{}, 4096));
    // Notes come in a fixed sequence: the four reported names, the two MLX-only values, reasoning,
    // tools, images, then the output limit. Vector comparison makes the order count, so a
    // reordered or added rule has to be reflected here.
    EXPECT_EQ(result.notes, (std::vector<std::string>{
                                "Temperature is not accepted by this model.",
                                "Top-p is not accepted by this model.",
                                "Seed is not accepted by this model.",
                                "Stop sequences are not accepted by this model.",
                                "Top-k applies to on-device MLX models only.",
                                "The repetition penalty applies to on-device MLX models only.",
                                "This model has no reasoning control.",
                                "This model does not support tools.",
                                "This model cannot read images; they were left out.",
                                "Output limit lowered to the model's maximum (4096).",
                            }));
    // The output limit is the one value that is changed and kept; the context length passes
    // through, and everything else is cleared.
    GenerationParameters expected;
    expected.maxOutputTokens = 4096;
    expected.contextLength = 32768;
    EXPECT_EQ(result.parameters, expected);
    EXPECT_TRUE(result.tools.empty());
}

} // namespace parameterNegotiatorTests
} // namespace
} // namespace zorva::core
