/*
 * Times the text work around an on-device model: encoding about a megabyte of mixed text with four
 * tokenizers, loading a tokenizer from its folder, and rendering the chat template of a long
 * conversation with tools. The tokenizers come from one cache that lasts for the whole process, so
 * encoding and rendering fetch theirs before the timed loop starts. The load benchmark uses that
 * cache only to check that the tokenizer is there, then calls the loader itself in each iteration.
 * Where a tokenizer's folder isn't found, the benchmark reports an error and returns without
 * entering its loop.
 */
#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"
#include "ZorvaLocal/Tests/RealTokenizers.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using zorva::local::Tokenizer;
using zorva::local::jinja::Value;

// The real tokenizers that scripts/fetch-tokenizers caches.
std::shared_ptr<const Tokenizer> cachedTokenizer(const std::string &name) {
    // Lives until the process ends and has no lock, so the function must be called from one thread
    // at a time.
    static std::map<std::string, std::shared_ptr<const Tokenizer>> loaded;
    if (auto found = loaded.find(name); found != loaded.end()) {
        return found->second;
    }
    // A missing folder leaves no entry in the map, so the next call with that name looks for the
    // folder again.
    const auto folder = zorva::local::testing::realTokenizerFolder(name);
    if (!folder) {
        return nullptr;
    }
    // The right side is evaluated before loaded[name] creates its entry, so a load that throws
    // leaves no null pointer behind to be found later as if it were a tokenizer.
    return loaded[name] = Tokenizer::load(*folder);
}

// About 1 MB of prose, code, numbers, CJK text and emoji.
const std::string &mixedText() {
    // Built on the first call and then shared, so the tokenizers all encode the same bytes and
    // their figures can be compared.
    static const std::string text = [] {
        const std::string paragraph =
            "The quick brown fox jumps over the lazy dog; it's 12:45 and we've got 3,141 items. "
            "def parse(x):\n    return {\"key\": [1, 2, 3], 'v': x * 2.5}  # comment\n\n"
            "\u4eca\u65e5\u306f\u826f\u3044\u5929\u6c17\u3067\u3059\u3002\u4f60\u597d\uff0c"
            "\u4e16\u754c\uff01 Caf\u00e9 na\u00efve r\u00e9sum\u00e9 \U0001F600\U0001F44D "
            "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440. "
            "<html><body class=\"main\">Hello &amp; welcome</body></html>\n\t\tTabs  and   "
            "spaces.\n";
        std::string out;
        // Adds whole paragraphs until the size reaches 1,000,000 bytes. The text therefore ends
        // less than one paragraph past that mark, and no multi-byte character is cut at the end.
        while (out.size() < 1'000'000) {
            out += paragraph;
        }
        return out;
    }();
    return text;
}

// The name comes from the BENCHMARK_CAPTURE lines below, one case for each tokenizer.
void encodeMixedText(benchmark::State &state, const std::string &name) {
    const auto tokenizer = cachedTokenizer(name);
    if (!tokenizer) {
        state.SkipWithError("tokenizer not cached; run scripts/fetch-tokenizers");
        return;
    }
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto ids = tokenizer->encode(mixedText(), false);
        // The input doesn't change, so the count of the last iteration can stand for the run. It
        // puts the speed in proportion, since tokenizers may split the same text into different
        // numbers of tokens.
        tokens = ids.size();
        benchmark::DoNotOptimize(ids);
    }
    // Gives a rate in bytes of the encoded string, not in characters: the CJK text and emoji count
    // for several bytes each.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixedText().size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK_CAPTURE(encodeMixedText, qwen3, std::string("qwen3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMixedText, llama3, std::string("llama3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMixedText, gemma3, std::string("gemma3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMixedText, llama2, std::string("llama2"))->Unit(benchmark::kMillisecond);

void loadTokenizer(benchmark::State &state) {
    // Makes the dereference of the folder below valid, as a non-null tokenizer means that the
    // folder was found. It also means that the files have been read at least once in this process
    // before the timing starts.
    if (!cachedTokenizer("qwen3")) {
        state.SkipWithError("tokenizer not cached; run scripts/fetch-tokenizers");
        return;
    }
    const auto folder = *zorva::local::testing::realTokenizerFolder("qwen3");
    for (auto _ : state) {
        // Goes past cachedTokenizer, which would turn every iteration into a map lookup. The
        // tokenizer is destroyed at the end of the iteration, so the time includes freeing it.
        auto tokenizer = Tokenizer::load(folder);
        benchmark::DoNotOptimize(tokenizer);
    }
}
BENCHMARK(loadTokenizer)->Unit(benchmark::kMillisecond);

// A 50-message conversation (with tool calls and results) and 14 tools.
void renderConversation(benchmark::State &state) {
    const auto tokenizer = cachedTokenizer("qwen3");
    if (!tokenizer) {
        state.SkipWithError("tokenizer not cached; run scripts/fetch-tokenizers");
        return;
    }
    std::vector<Value> tools;
    for (int i = 0; i < 14; ++i) {
        tools.push_back(Value::object(
            {{"type", "function"},
             {"function",
              Value::object(
                  {{"name", "tool_" + std::to_string(i)},
                   {"description", "Does thing number " + std::to_string(i) + " for the user."},
                   {"parameters",
                    Value::object(
                        {{"type", "object"},
                         {"properties",
                          Value::object({{"query", Value::object({{"type", "string"}})},
                                         {"limit", Value::object({{"type", "integer"}})}})},
                         {"required", Value(Value::List{"query"})}})}})}}));
    }
    std::vector<Value> messages{Value::object({{"role", "system"}, {"content", "You help."}})};
    // A round adds a question and an answer, and each third round, from the first on, puts a tool
    // call and its result between them. Three rounds thus add 4 + 2 + 2 = 8 messages.
    for (int i = 0; messages.size() < 50; ++i) {
        messages.push_back(Value::object(
            {{"role", "user"}, {"content", "Question " + std::to_string(i) + ": what next?"}}));
        if (i % 3 == 0) {
            messages.push_back(Value::object(
                {{"role", "assistant"},
                 {"content", ""},
                 {"tool_calls",
                  Value(Value::List{Value::object(
                      {{"id", "call_" + std::to_string(i)},
                       {"type", "function"},
                       {"function",
                        Value::object({{"name", "tool_3"},
                                       {"arguments", Value::object({{"query", "x"}})}})}})})}}));
            messages.push_back(Value::object({{"role", "tool"}, {"content", "{\"result\": 42}"}}));
        }
        messages.push_back(Value::object(
            {{"role", "assistant"}, {"content", "Answer " + std::to_string(i) + " is here."}}));
    }
    // The rounds overshoot: with the system message there are 49 messages after round 17, and
    // round 18 brings them to 53. Cutting back to 50 keeps just the question of round 18, so the
    // conversation ends with a user message waiting for its answer.
    messages.resize(50);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto prompt = tokenizer->renderChatTemplate(messages, tools);
        bytes = prompt.size();
        benchmark::DoNotOptimize(prompt);
    }
    state.counters["promptBytes"] = static_cast<double>(bytes);
}
BENCHMARK(renderConversation)->Unit(benchmark::kMicrosecond);

} // namespace
