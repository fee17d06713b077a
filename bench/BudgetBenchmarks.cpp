/*
 * Times token estimation for one text and for whole conversations, and the planning of a prompt
 * against a context budget. Each benchmark builds its messages once from the same synthetic
 * conversation, before its timed loop, so only estimating or planning is measured. Throughput is
 * reported in bytes for the single text and in messages for the other two.
 */
#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace zorva::core;

// A long conversation: alternating turns of about 2 KB of mixed Latin and CJK text, with a
// tool exchange every tenth turn.
std::vector<PromptMessage> longConversation(std::size_t turns) {
    const std::string latin = "The quick brown fox jumps over the lazy dog, again and again. ";
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87";
    std::string text;
    // One round adds 62 Latin and 15 CJK bytes, so the loop stops after 26 rounds at 2,002 bytes,
    // always on a whole character.
    while (text.size() < 2000) {
        text += latin;
        text += cjk;
    }
    std::vector<PromptMessage> out;
    for (std::size_t i = 0; i < turns; ++i) {
        // Turn 9, 19 and so on yields two messages sharing one call id, so 100 turns make 110
        // messages.
        if (i % 10 == 9) {
            out.push_back(PromptMessage::assistant(
                "", {ToolCall{"call_" + std::to_string(i), "search",
                              JSONValue::object({{"query", "fox"}, {"limit", 5}}), std::nullopt}}));
            out.push_back(PromptMessage::tool(text, "call_" + std::to_string(i), "search"));
        } else {
            out.push_back(i % 2 == 0 ? PromptMessage::user(text) : PromptMessage::assistant(text));
        }
    }
    return out;
}

void estimateText(benchmark::State &state) {
    // The first turn is a plain user message, so this is the full 2,002-byte text.
    const std::string text = longConversation(1).front().text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TokenEstimator::estimate(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(estimateText);

void estimateConversation(benchmark::State &state) {
    const auto messages = longConversation(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const auto &message : messages) {
            total += TokenEstimator::estimate(message);
        }
        benchmark::DoNotOptimize(total);
    }
    // Counts messages, not turns: 1,100 per iteration for the argument 1000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(estimateConversation)->Arg(100)->Arg(1000);

void planConversation(benchmark::State &state) {
    const auto messages = longConversation(static_cast<std::size_t>(state.range(0)));
    const ContextBudget budget(128000, 8192, TruncationStrategy::keepFirstAndRecent);
    const auto count = [](const PromptMessage &m) { return TokenEstimator::estimate(m); };
    for (auto _ : state) {
        // Building the system prompt string and destroying the plan fall inside the timed loop
        // too.
        auto plan = budget.plan(std::string("You are helpful."), messages, 500, count);
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(planConversation)->Arg(100)->Arg(1000);

} // namespace
