// Fuzzed conversations (roles, texts, content parts, tool calls, tools, flags) rendered through
// each model family's real chat template, as the runtime renders a prompt.
#include "RenderFuzzSupport.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"
#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using zorva::core::JSONValue;
using zorva::local::Tokenizer;
using zorva::local::TokenizerError;
using zorva::local::jinja::Value;

// Reads in binary mode, so line ends stay as they are. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The smallest vocabulary that serves here: rendering needs only the template and special tokens
// from the config, so no real model file has to be loaded.
constexpr std::string_view tinyModel =
    R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})";

// The fixtures' family templates, and the real tokenizers' own where they are cached.
std::vector<std::shared_ptr<const Tokenizer>> loadFamilies() {
    std::vector<std::shared_ptr<const Tokenizer>> out;
    const std::filesystem::path fixtures =
        std::filesystem::path(ZORVA_SOURCE_DIR) / "Packages/ZorvaLocal/Tests/Fixtures/templates";
    // The iterator throws when the directory is missing, so the target does not start without its
    // fixtures.
    for (const auto &entry : std::filesystem::directory_iterator(fixtures)) {
        // The template goes through a JSON value so that serialized() escapes its quotes and line
        // breaks.
        JSONValue::Object config;
        config.emplace("chat_template", readFile(entry.path()));
        config.emplace("bos_token", "<s>");
        config.emplace("eos_token", "</s>");
        out.push_back(Tokenizer::fromJSON(tinyModel, JSONValue(std::move(config)).serialized()));
    }
    std::filesystem::path cache;
    if (const char *home = std::getenv("HOME")) {
        cache = std::filesystem::path(home) / ".cache/zorva/tokenizers";
    }
    // Assigned after the default, so the variable wins over HOME. Setting it to an empty string
    // leaves the path empty and skips the cached tokenizers.
    if (const char *explicitCache = std::getenv("ZORVA_TOKENIZER_CACHE")) {
        cache = explicitCache;
    }
    for (const char *family : {"qwen3", "llama3", "gemma3", "llama2"}) {
        const auto config = cache / family / "tokenizer_config.json";
        // Without the empty test, the path would be relative and looked up in the working
        // directory.
        if (!cache.empty() && std::filesystem::exists(config)) {
            out.push_back(Tokenizer::fromJSON(tinyModel, readFile(config)));
        }
    }
    // Each template is compiled on its first render: do that here, so that a run measures the
    // render alone.
    for (const auto &tokenizer : out) {
        // A template may refuse an empty conversation. That error is dropped and the tokenizer
        // stays in the list.
        try {
            (void)tokenizer->renderChatTemplate({}, std::nullopt, {}, renderFuzz::options());
        } catch (const TokenizerError &) {
        }
    }
    return out;
}

// Filled once before the first input and only read afterwards. It must not be empty, since each
// run picks an index up to size() - 1.
std::vector<std::shared_ptr<const Tokenizer>> families;

// At most 120 bytes of any value, so the text can be empty or ill-formed UTF-8.
std::string text(FuzzedDataProvider &in) {
    return in.ConsumeRandomLengthString(120);
}

// Gives either a text or an object with one random key beside the fixed "n"; the random key may be
// empty or "n" too.
Value arguments(FuzzedDataProvider &in) {
    if (in.ConsumeBool()) {
        return text(in); // arguments as a JSON text, as some providers send them
    }
    return Value::object({{text(in), text(in)}, {"n", in.ConsumeIntegral<std::int64_t>()}});
}

// Builds one message whose fields are drawn independently: tool calls can sit on a user message,
// and a tool message can lack its id.
Value message(FuzzedDataProvider &in) {
    static const char *const roles[] = {"system", "user", "assistant", "tool", "developer", ""};
    Value::Object m;
    m.emplace_back("role", in.ConsumeBool() ? Value(in.PickValueInArray(roles)) : Value(text(in)));
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        m.emplace_back("content", text(in));
        break;
    case 1: {
        Value::List parts;
        // Counting down draws the number of parts once; a draw in the loop's condition would
        // consume input on every pass.
        for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
            parts.push_back(in.ConsumeBool() ? Value::object({{"type", "text"}, {"text", text(in)}})
                                             : Value::object({{"type", "image"}}));
        }
        m.emplace_back("content", Value(std::move(parts)));
        break;
    }
    // Null and a missing key are separate cases, because Jinja tells none from undefined.
    case 2:
        m.emplace_back("content", nullptr);
        break;
    default:
        break;
    }
    if (in.ConsumeBool()) {
        Value::List calls;
        for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
            // Braced lists are evaluated left to right, so the same bytes always fill the same
            // fields.
            calls.push_back(Value::object(
                {{"id", text(in)},
                 {"type", "function"},
                 {"function", Value::object({{"name", text(in)}, {"arguments", arguments(in)}})}}));
        }
        m.emplace_back("tool_calls", Value(std::move(calls)));
    }
    if (in.ConsumeBool()) {
        m.emplace_back(in.ConsumeBool() ? "reasoning_content" : "tool_call_id", text(in));
    }
    return Value(std::move(m));
}

} // namespace

// libFuzzer calls this once before any input, which keeps loading and compiling out of the
// measured runs.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    families = loadFamilies();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto &all = families;
    const auto &tokenizer = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    std::vector<Value> messages;
    for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
        messages.push_back(message(in));
    }
    // No tools and an empty list of tools are different inputs to a template, and both occur.
    std::optional<std::vector<Value>> tools;
    if (in.ConsumeBool()) {
        tools.emplace();
        for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
            tools->push_back(Value::object(
                {{"type", "function"},
                 {"function",
                  Value::object({{"name", text(in)},
                                 {"description", text(in)},
                                 {"parameters", Value::object({{"type", "object"}})}})}}));
        }
    }
    // Each flag has three states: absent, false and true.
    Value::Object extra;
    if (in.ConsumeBool()) {
        extra.emplace_back("add_generation_prompt", in.ConsumeBool());
    }
    if (in.ConsumeBool()) {
        extra.emplace_back("enable_thinking", in.ConsumeBool());
    }
    const auto limits = renderFuzz::options();
    // The messages, tools and flags already exist here, so they count as live before the render
    // and not against its bound. Only TokenizerError is expected; any other exception ends the
    // run.
    renderFuzz::withinMemoryBound(limits, [&] {
        try {
            (void)tokenizer->renderChatTemplate(messages, tools, extra, limits);
        } catch (const TokenizerError &) {
        }
    });
    return 0;
}
