/*
 * Checks that the object loaded by TransformersTokenizerLoader passes encoding, decoding and chat
 * templates through to the runtime's tokenizer, and which errors it lets out. The tests write a
 * tiny tokenizer into a temporary folder, add a config or template file where needed, and load the
 * folder; the last one uses a real tokenizer. Files must be written before load.
 */
#include "RealTokenizers.hpp"
#include "TempFolder.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/TransformersTokenizerLoader.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace transformersTokenizerLoaderTests {

// The post-processor puts id 3 in front of the text when special tokens are asked for, which makes
// a doubled or missing start token easy to see.
constexpr std::string_view tinyTokenizerJSON = R"({
  "added_tokens": [{"id": 3, "content": "<s>", "special": true}],
  "normalizer": null, "pre_tokenizer": null, "decoder": null,
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
    "special_tokens": {"<s>": {"id": "<s>", "ids": [3], "tokens": ["<s>"]}}},
  "model": {"type": "BPE", "vocab": {"h": 0, "i": 1, "hi": 2}, "merges": ["h i"]}})";

std::vector<jinja::Value> oneUserMessage() {
    return {jinja::Value::object({{"role", "user"}, {"content", "hi"}})};
}

TEST(TransformersTokenizerLoader, ForwardsEncodingAndDecoding) {
    const testing::TempFolder folder;
    folder.write("tokenizer.json", tinyTokenizerJSON);
    const auto bridge = TransformersTokenizerLoader{}.load(folder.path());
    EXPECT_EQ(bridge.encode("hihi", true), bridge.upstream()->encode("hihi", true));
    // The line above would also pass if both sides were wrong alike, so this one fixes the ids: h
    // i h i merges to 2, 2 behind the start token 3.
    EXPECT_EQ(bridge.encode("hihi", true), (std::vector<std::int32_t>{3, 2, 2}));
    EXPECT_EQ(bridge.encode("hihi", false), (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(bridge.tokenToID("<s>"), 3);
    EXPECT_EQ(bridge.idToToken(2), "hi");
    EXPECT_EQ(bridge.decode(std::vector<std::int32_t>{3, 2}, true), "hi");
}

// The config is present but has no template, so loading succeeds and the error comes only when a
// template is applied.
TEST(TransformersTokenizerLoader, NoChatTemplateIsTheRuntimesOwnError) {
    const testing::TempFolder folder;
    folder.write("tokenizer.json", tinyTokenizerJSON);
    folder.write("tokenizer_config.json", R"({"bos_token": "<s>"})");
    const auto bridge = TransformersTokenizerLoader{}.load(folder.path());
    EXPECT_EQ(bridge.bosToken(), "<s>");
    EXPECT_THROW((void)bridge.applyChatTemplate(oneUserMessage(), std::nullopt, {}),
                 MissingChatTemplateError);
}

// The text raised inside the template must arrive unchanged as the error's message.
TEST(TransformersTokenizerLoader, TemplateFailuresStayTheTokenizersError) {
    const testing::TempFolder folder;
    folder.write("tokenizer.json", tinyTokenizerJSON);
    folder.write("chat_template.jinja", "{{ raise_exception('Roles must alternate') }}");
    const auto bridge = TransformersTokenizerLoader{}.load(folder.path());
    try {
        (void)bridge.applyChatTemplate(oneUserMessage(), std::nullopt, {});
        FAIL() << "rendered";
    } catch (const TokenizerError &error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::templateFailed);
        EXPECT_EQ(error.message(), "Roles must alternate");
    }
}

// The template renders the start token, hi and a final h, giving 3, 2, 0. A second 3 would mean
// that encoding added the start token again. The final h needs both the extra variable and
// add_generation_prompt, which the caller does not pass.
TEST(TransformersTokenizerLoader, TemplateFromJinjaFileIsRenderedAndEncoded) {
    const testing::TempFolder folder;
    folder.write("tokenizer.json", tinyTokenizerJSON);
    folder.write("tokenizer_config.json", R"({"bos_token": "<s>"})");
    folder.write("chat_template.jinja",
                 "{{ bos_token }}{% for m in messages %}{{ m.content }}{% endfor %}"
                 "{% if add_generation_prompt and extra %}h{% endif %}");
    const auto bridge = TransformersTokenizerLoader{}.load(folder.path());
    EXPECT_EQ(bridge.applyChatTemplate(oneUserMessage(), std::nullopt, {{"extra", true}}),
              (std::vector<std::int32_t>{3, 2, 0}));
}

// With thinking off, the prompt ends in an empty think block. The ids must equal a plain encoding
// of the rendered text, since the template already wrote its special tokens.
TEST(TransformersTokenizerLoader, RealTemplateWithThinkingSwitchedOff) {
    ZORVA_REQUIRE_REAL_TOKENIZER(folder, std::string("qwen3"));
    const auto bridge = TransformersTokenizerLoader{}.load(*folder);
    const std::string rendered = bridge.upstream()->renderChatTemplate(
        oneUserMessage(), std::nullopt, {{"enable_thinking", false}});
    EXPECT_EQ(rendered,
              "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
    const auto ids =
        bridge.applyChatTemplate(oneUserMessage(), std::nullopt, {{"enable_thinking", false}});
    EXPECT_EQ(ids, bridge.encode(rendered, false));
    EXPECT_EQ(ids.front(), bridge.tokenToID("<|im_start|>"));
}

} // namespace transformersTokenizerLoaderTests
} // namespace
} // namespace zorva::local
