#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::local::testing {

// A model folder whose greedy answer is written in advance: its blocks are zeroed, so each
// position sees only its own token, and its untied output matrix maps a token to the one that
// follows it. Its tokenizer knows single ASCII characters and a few whole pieces (markers, tool
// calls, words) as one token each, so any of them can be a step of the script.
struct ScriptedModel {
    // The token text after which each token text comes; unlisted tokens are followed by
    // whatever the model picks among equal logits.
    std::vector<std::pair<std::string, std::string>> successors;
    // The chat template (a ChatML form with tools and a thinking switch); absent: none.
    std::optional<std::string> chatTemplate;
    std::int64_t contextLength = 4096;
    std::string extraConfig; // more config.json members, with a leading comma
};

// The ChatML template the scripted models use unless a test gives another.
[[nodiscard]] std::string scriptedTemplate();

// The pieces the tokenizer holds as single tokens besides the ASCII characters.
inline constexpr std::string_view weatherCall =
    R"({"name": "get_weather", "arguments": {"city": "Paris"}})";
inline constexpr std::string_view timeCall = R"({"name": "get_time", "arguments": {}})";

// The successors that make the answer to any prompt the given tokens, in order, then the end
// of the turn; with `loop` the last token is followed by the first again, without end.
[[nodiscard]] ScriptedModel scriptedAnswer(const std::vector<std::string> &tokens,
                                           bool loop = false);

void writeScriptedModel(const std::filesystem::path &folder, const ScriptedModel &model);

// The scripted tokenizer's files alone, for a model folder written otherwise; ids beyond its
// pieces up to `vocabularySize` decode as "<id>", so a model with a larger vocabulary can
// answer in text.
void writeScriptedTokenizer(const std::filesystem::path &folder,
                            const std::optional<std::string> &chatTemplate,
                            std::int64_t vocabularySize = 0);

// The id of a token text of the scripted vocabulary.
[[nodiscard]] std::int32_t scriptedToken(std::string_view text);

} // namespace zorva::local::testing
