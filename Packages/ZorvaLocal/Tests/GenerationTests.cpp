/*
 * Runs chat turns on a tiny model written to disk, and draws from the sampler on its own with
 * hand-made logits. The fixture loads the model afresh for each test; run drives one turn through
 * a ChatSession and collects the streamed tokens beside the report. A session keeps its key-value
 * cache between turns, so tests either reset it, take a new session, or rely on the reuse on
 * purpose. The sampler tests need no model: they compare draws with sets worked out by hand or by
 * a plain sorted reference.
 */
#include "TempFolder.hpp"
#include "TinyModels.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"
#include "ZorvaLocal/Runtime/Generation/Sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zorva::local {
namespace {
namespace generationTests {

class GenerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeTinyModel(m_folder.path() / "m", testing::tinyModel("qwen3-q8"));
        m_model = Model::load(m_folder.path() / "m", {2}, {}, {});
    }

    struct Turn {
        std::vector<std::int32_t> tokens;
        CompletionReport report;
    };

    // Plays one turn and returns what was streamed together with the report, so a test can compare
    // the two. The extra callback runs after the token has been stored, so a stop requested from
    // it still leaves that token in the result.
    Turn run(ChatSession &session, const std::vector<std::int32_t> &prompt,
             const SamplingParameters &sampling, const GenerationLimits &limits = {},
             const std::vector<std::int32_t> &stops = {}, const std::stop_token &stop = {},
             const std::function<void(std::int32_t)> &extra = {}) {
        Turn turn;
        turn.report = session.respond(
            prompt, sampling, limits, stops,
            [&](std::int32_t token) {
                turn.tokens.push_back(token);
                if (extra) {
                    extra(token);
                }
            },
            stop);
        return turn;
    }

    // Temperature 0 picks the most likely token, which makes turns comparable across sessions
    // without a seed.
    static SamplingParameters greedy() {
        SamplingParameters sampling;
        sampling.temperature = 0;
        return sampling;
    }

    static GenerationLimits maxTokens(std::int64_t count) {
        GenerationLimits limits;
        limits.maxTokens = count;
        return limits;
    }

    // Declared before the model, so the model is destroyed first, while the folder it was loaded
    // from still exists.
    testing::TempFolder m_folder;
    std::unique_ptr<Model> m_model;
};

TEST_F(GenerationTest, GreedyAndSeededSamplingRepeatAndPromptBatchesAgree) {
    const auto prompt = testing::tinyPrompt();
    ChatSession first(*m_model);
    const auto greedyTurn = run(first, prompt, greedy(), maxTokens(12));
    ASSERT_EQ(greedyTurn.tokens.size(), 12u);
    EXPECT_EQ(greedyTurn.report.stopCause, StopCause::maxTokens);
    EXPECT_EQ(greedyTurn.report.promptTokens, 9);
    EXPECT_EQ(greedyTurn.report.generatedTokens, 12);
    EXPECT_TRUE(greedyTurn.report.timeToFirstToken.has_value());

    // The first greedy token is the most likely one after the prompt.
    const auto cache = m_model->makeCache();
    std::vector<float> logits;
    // Runs the whole prompt in a separate cache, outside any session. The index of the largest
    // logit is the token id, which gives a reference that doesn't depend on the sampler.
    m_model->forward(prompt, *cache, logits, false, {});
    EXPECT_EQ(greedyTurn.tokens[0],
              std::max_element(logits.begin(), logits.end()) - logits.begin());

    ChatSession batched(*m_model);
    GenerationLimits small = maxTokens(12);
    // The nine prompt tokens now go through in small batches. How the prompt is split must not
    // change the answer, as each batch continues from the cache the last one left.
    small.promptBatch = 2;
    EXPECT_EQ(run(batched, prompt, greedy(), small).tokens, greedyTurn.tokens);

    SamplingParameters hot;
    hot.temperature = 1.5f;
    hot.topP = 0.95f;
    hot.topK = 40;
    hot.minP = 0.01f;
    hot.repetitionPenalty = 1.1f;
    hot.seed = 42;
    // Each run gets its own session, so neither a warm cache nor an earlier turn can explain equal
    // or different output; only the seed varies.
    ChatSession a(*m_model);
    ChatSession b(*m_model);
    const auto one = run(a, prompt, hot, maxTokens(20)).tokens;
    EXPECT_EQ(run(b, prompt, hot, maxTokens(20)).tokens, one);
    hot.seed = 43;
    ChatSession c(*m_model);
    // Twenty tokens at a high temperature leave little chance of two seeds agreeing, and as both
    // seeds are fixed the outcome is the same on every run.
    EXPECT_NE(run(c, prompt, hot, maxTokens(20)).tokens, one);
}

TEST_F(GenerationTest, StopTokensLimitsAndCancellationEndTheTurn) {
    const auto prompt = testing::tinyPrompt();
    ChatSession probe(*m_model);
    const auto greedyTokens = run(probe, prompt, greedy(), maxTokens(4)).tokens;

    ChatSession session(*m_model);
    // The third greedy token serves as the stop token, so the turn ends when it is drawn and only
    // the first two are streamed. This needs it to differ from those two, as an earlier match
    // would end the turn sooner.
    auto turn = run(session, prompt, greedy(), maxTokens(10), {greedyTokens[2]});
    EXPECT_EQ(turn.report.stopCause, StopCause::endToken);
    EXPECT_EQ(turn.tokens,
              std::vector<std::int32_t>(greedyTokens.begin(), greedyTokens.begin() + 2));

    GenerationLimits context = maxTokens(10);
    // Room for the prompt and three more tokens: 9 + 3 = 12. The context limit therefore strikes
    // before the maximum of 10 generated tokens.
    context.maxContextTokens = static_cast<std::int64_t>(prompt.size()) + 3;
    session.reset();
    turn = run(session, prompt, greedy(), context);
    EXPECT_EQ(turn.report.stopCause, StopCause::contextLimit);
    EXPECT_EQ(turn.tokens.size(), 3u);
    // A prompt that already fills the context ends the turn with no token at all, though the
    // session still has the earlier turn cached.
    context.maxContextTokens = static_cast<std::int64_t>(prompt.size());
    turn = run(session, prompt, greedy(), context);
    EXPECT_EQ(turn.report.stopCause, StopCause::contextLimit);
    EXPECT_TRUE(turn.tokens.empty());

    std::stop_source stop;
    session.reset();
    int seen = 0;
    turn = run(session, prompt, greedy(), maxTokens(10), {}, stop.get_token(), [&](std::int32_t) {
        // The stop is requested while the second token is being delivered. That token still
        // counts, and no third one follows.
        if (++seen == 2) {
            stop.request_stop();
        }
    });
    EXPECT_EQ(turn.report.stopCause, StopCause::cancelled);
    EXPECT_EQ(turn.report.generatedTokens, 2);

    std::stop_source early;
    early.request_stop();
    session.reset();
    turn = run(session, prompt, greedy(), maxTokens(10), {}, early.get_token());
    EXPECT_EQ(turn.report.stopCause, StopCause::cancelled);
    EXPECT_TRUE(turn.tokens.empty());
    // A stop requested before the turn leaves the cache empty, so no part of the prompt is kept.
    EXPECT_EQ(session.cachedTokens(), 0u);
}

TEST_F(GenerationTest, ASecondTurnReusesTheCachedPrefix) {
    const auto prompt = testing::tinyPrompt();
    ChatSession session(*m_model);
    const auto first = run(session, prompt, greedy(), maxTokens(4));
    ASSERT_EQ(first.tokens.size(), 4u);
    auto next = prompt;
    next.insert(next.end(), first.tokens.begin(), first.tokens.end());
    // The next prompt has 9 + 4 + 3 = 16 tokens. With 12 of them cached, only the last generated
    // token and the three new ones have to run.
    next.insert(next.end(), {7, 8, 9});
    const auto second = run(session, next, greedy(), maxTokens(5));
    // The last generated token was never run, so the cache holds the prompt and three tokens.
    EXPECT_EQ(second.report.cachedPromptTokens, static_cast<std::int64_t>(prompt.size() + 3));
    EXPECT_EQ(second.report.promptTokens, static_cast<std::int64_t>(next.size()));
    ChatSession fresh(*m_model);
    const auto cold = run(fresh, next, greedy(), maxTokens(5));
    EXPECT_EQ(cold.report.cachedPromptTokens, 0);
    // Reuse may save work but must not alter the answer: a session with no cache has to produce
    // the same tokens.
    EXPECT_EQ(second.tokens, cold.tokens);

    // A prompt that diverges early keeps only the common part; the same prompt again runs
    // its last token once more.
    auto edited = prompt;
    // Positions 0 to 2 still match what is cached, so 3 tokens are kept and everything from the
    // changed one on is run again.
    edited[3] = 50;
    EXPECT_EQ(run(session, edited, greedy(), maxTokens(1)).report.cachedPromptTokens, 3);
    // The whole prompt is cached by now, but sampling needs the logits of its last token, so one
    // of the nine is run again and 8 count as cached.
    EXPECT_EQ(run(session, edited, greedy(), maxTokens(1)).report.cachedPromptTokens,
              static_cast<std::int64_t>(edited.size() - 1));
}

// Follows the memory figures through a turn. Active bytes are the weights plus the session's
// key-value cache, while cache bytes are scratch memory kept for reuse. The order matters, since
// each step starts from the state the one before left.
TEST_F(GenerationTest, MemoryFiguresFollowWeightsCachesAndScratch) {
    auto &memory = *m_model->memory();
    const auto loaded = memory.figures();
    EXPECT_GT(loaded.activeBytes, 0);
    EXPECT_EQ(loaded.cacheBytes, 0);
    {
        ChatSession session(*m_model);
        (void)run(session, testing::tinyPrompt(), greedy(), maxTokens(3));
        const auto after = memory.figures();
        EXPECT_EQ(after.activeBytes, loaded.activeBytes + session.cache().byteCount());
        EXPECT_GT(after.cacheBytes, 0);
        EXPECT_GE(after.peakBytes, after.activeBytes + after.cacheBytes);
        memory.resetPeak();
        // The peak restarts from the active bytes alone, even though scratch memory is still held
        // at this point.
        EXPECT_EQ(memory.figures().peakBytes, after.activeBytes);
        m_model->clearCache();
        EXPECT_EQ(memory.figures().cacheBytes, 0);
        // With a limit of 0 no scratch memory stays behind after a turn. The peak still rises
        // above the active bytes, which shows that the turn did use some.
        memory.setCacheLimit(0);
        (void)run(session, testing::tinyPrompt(), greedy(), maxTokens(2));
        EXPECT_EQ(memory.figures().cacheBytes, 0);
        EXPECT_GT(memory.figures().peakBytes, memory.figures().activeBytes);
    }
    // The session has gone out of scope and given back its key-value cache, so only the weights
    // remain.
    EXPECT_EQ(memory.figures().activeBytes, loaded.activeBytes);
}

TEST(SamplerTest, FiltersNarrowTheChoiceAsConfigured) {
    // At temperature 1 these give probabilities of about 0.06, 0.47, 0.42, 0.01 and 0.04. Tokens 1
    // and 2 lie close together, so a filter that is slightly off shows up as a wrong draw. For
    // min-p 0.5 the bar is half of 0.47, about 0.23, which only those two pass.
    const std::vector<float> logits = {1.0f, 3.0f, 2.9f, -1.0f, 0.5f};
    struct Case {
        const char *what;
        SamplingParameters parameters;
        std::vector<std::int32_t> allowed;
    };
    const auto with = [](auto change) {
        SamplingParameters parameters;
        parameters.temperature = 1.0f;
        parameters.seed = 7;
        change(parameters);
        return parameters;
    };
    const std::vector<Case> cases = {
        {"greedy", with([](auto &p) { p.temperature = 0; }), {1}},
        {"top-k 1", with([](auto &p) { p.topK = 1; }), {1}},
        {"top-k 2", with([](auto &p) { p.topK = 2; }), {1, 2}},
        {"min-p 1", with([](auto &p) { p.minP = 1.0f; }), {1}},
        {"min-p 0.5", with([](auto &p) { p.minP = 0.5f; }), {1, 2}},
        {"tiny top-p", with([](auto &p) { p.topP = 0.01f; }), {1}},
        {"penalty against the history",
         with([](auto &p) {
             // Token 1 is in the history, so its logit of 3.0 drops to 1.5 or lower and token 2
             // wins with 2.9.
             p.temperature = 0;
             p.repetitionPenalty = 2.0f;
         }),
         {2}},
    };
    // The other cases get this history too, so their default penalty must be weak enough to leave
    // token 1 ahead of token 2.
    const std::vector<std::int32_t> history = {1, 1};
    for (const auto &c : cases) {
        Sampler sampler(c.parameters);
        for (int round = 0; round < 200; ++round) {
            // Each draw gets a fresh copy, so changes made to the logits during sampling can't
            // carry over into the next round.
            auto copy = logits;
            const auto token = sampler.sample(copy, history);
            ASSERT_NE(std::find(c.allowed.begin(), c.allowed.end(), token), c.allowed.end())
                << c.what << " drew " << token;
        }
    }
    // Without filters every token is drawn now and then, in proportion.
    Sampler sampler(with([](auto &) {}));
    std::vector<int> counts(logits.size());
    for (int round = 0; round < 4000; ++round) {
        auto copy = logits;
        ++counts[static_cast<std::size_t>(sampler.sample(copy, {}))];
    }
    // Token 3 is the rarest, with about 34 draws expected in 4000. Token 1 should come up some
    // 1870 times against 250 for token 0, so both checks have a wide margin.
    EXPECT_GT(counts[3], 0);
    EXPECT_GT(counts[1], counts[0]);
}

// The probabilities of `logits` at `temperature`, in doubles.
std::vector<double> probabilitiesOf(const std::vector<float> &logits, float temperature) {
    // Subtracting the largest scaled logit makes the greatest exponent 0, so exp can't overflow,
    // and the division by the sum cancels the shift. Needs at least one logit and a temperature
    // other than 0.
    const float top = *std::max_element(logits.begin(), logits.end()) / temperature;
    std::vector<double> out(logits.size());
    double sum = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        out[i] = std::exp(static_cast<double>(logits[i] / temperature - top));
        sum += out[i];
    }
    for (auto &p : out) {
        p /= sum;
    }
    return out;
}

// The nucleus of a draw the plain way: every candidate ordered, the most likely first and the
// lower token among equals, cut at top-k and where the sum before a token reaches top-p.
std::vector<std::int32_t> sortedNucleus(const std::vector<float> &logits,
                                        const SamplingParameters &p) {
    const std::vector<double> probabilities = probabilitiesOf(logits, p.temperature);
    const double best = *std::max_element(probabilities.begin(), probabilities.end());
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        // Min-p is relative to the best probability, not absolute. The floor of 1e-9 drops the
        // negligible tail even when min-p is 0.
        if (probabilities[i] >= std::max(p.minP * best, 1e-9)) {
            order.push_back(static_cast<std::int32_t>(i));
        }
    }
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        const double pa = probabilities[static_cast<std::size_t>(a)];
        const double pb = probabilities[static_cast<std::size_t>(b)];
        return pa > pb || (pa == pb && a < b);
    });
    // Top-k cuts first, and 0 turns it off. The probabilities aren't rescaled afterwards, so top-p
    // below still measures against the whole distribution.
    if (p.topK > 0 && static_cast<std::size_t>(p.topK) < order.size()) {
        order.resize(static_cast<std::size_t>(p.topK));
    }
    double before = 0;
    std::size_t count = 0;
    // The token that crosses top-p is kept, and the first one is kept whatever top-p says. With
    // 0.5, 0.3, 0.2 and top-p 0.6, the sums before each token are 0, 0.5 and 0.8, so two stay.
    while (count < order.size() && (count == 0 || before < p.topP)) {
        before += probabilities[static_cast<std::size_t>(order[count++])];
    }
    order.resize(count);
    return order;
}

// Over a vocabulary of 1,024, each filter draws only from the nucleus an ordering of every
// token gives, and in proportion: the nucleus's most likely quarter (by its mass) as often as
// its mass says. Flat logits give a wide nucleus, ties one cut among equals.
TEST(SamplerTest, DrawsFromTheNucleusOfTheWholeOrder) {
    struct Case {
        const char *what;
        float spread;
        int distinct; // logit values repeat with this period; 0: all differ
        float topP;
        std::int32_t topK;
        float minP;
    };
    const std::vector<Case> cases = {
        {"wide nucleus", 0.5f, 0, 0.9f, 0, 0},
        {"narrow nucleus of a flat distribution", 0.5f, 0, 0.05f, 0, 0},
        {"peaked", 4.0f, 0, 0.95f, 0, 0},
        {"ties at the cut", 1.0f, 7, 0.5f, 0, 0},
        {"top-k with top-p", 1.0f, 0, 0.8f, 50, 0},
        {"top-k alone", 1.0f, 0, 1.0f, 300, 0},
        {"min-p alone", 2.0f, 0, 1.0f, 0, 0.3f},
    };
    constexpr int draws = 800;
    for (const auto &c : cases) {
        std::vector<float> logits(1024);
        std::uint32_t state = 99;
        for (std::size_t i = 0; i < logits.size(); ++i) {
            // With a period of 7, the 1024 tokens share seven logit values, some 146 tokens to
            // each, so a cut can fall among equals that only the token order separates.
            const std::size_t slot = c.distinct > 0 ? i % static_cast<std::size_t>(c.distinct) : i;
            std::uint32_t x = static_cast<std::uint32_t>(slot) * 2654435761u + state;
            x ^= x >> 13;
            // The remainder lies in 0 to 10006, so the logit falls between -spread and just under
            // +spread. A small spread gives nearly equal probabilities, a large one a few dominant
            // tokens.
            logits[i] = c.spread * (static_cast<float>(x % 10007) / 5003.5f - 1.0f);
        }
        SamplingParameters parameters;
        parameters.temperature = 0.8f;
        parameters.topP = c.topP;
        parameters.topK = c.topK;
        parameters.minP = c.minP;
        parameters.seed = 11;
        const auto nucleus = sortedNucleus(logits, parameters);
        ASSERT_FALSE(nucleus.empty()) << c.what;
        const std::vector<double> probabilities = probabilitiesOf(logits, parameters.temperature);
        // The most likely quarter of the nucleus by mass, and its share of the nucleus.
        double mass = 0;
        for (const auto token : nucleus) {
            mass += probabilities[static_cast<std::size_t>(token)];
        }
        std::vector<bool> inNucleus(logits.size()), inTop(logits.size());
        double topMass = 0;
        for (const auto token : nucleus) {
            inNucleus[static_cast<std::size_t>(token)] = true;
            // Relies on the nucleus being ordered with the most likely first. The token that
            // crosses the quarter is included, so the share can exceed 0.25; the check below
            // therefore uses the real topMass.
            if (topMass < mass / 4) {
                inTop[static_cast<std::size_t>(token)] = true;
                topMass += probabilities[static_cast<std::size_t>(token)];
            }
        }
        Sampler sampler(parameters);
        int topDraws = 0;
        for (int round = 0; round < draws; ++round) {
            auto copy = logits;
            const auto token = static_cast<std::size_t>(sampler.sample(copy, {}));
            ASSERT_TRUE(token < logits.size() && inNucleus[token]) << c.what << " drew " << token;
            topDraws += inTop[token] ? 1 : 0;
        }
        // For a share near a quarter, 800 draws have a standard deviation of about 0.015, so 0.06
        // allows nearly four of them. The fixed seed keeps the result the same on every run.
        EXPECT_NEAR(static_cast<double>(topDraws) / draws, topMass / mass, 0.06) << c.what;
    }
}

} // namespace generationTests
} // namespace
} // namespace zorva::local
