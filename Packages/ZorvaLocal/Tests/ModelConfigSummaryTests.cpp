/*
 * Checks which facts ModelConfigSummary::read gathers from a model folder: vision, context length,
 * model type, chat template, quantization bits, and support for tools and thinking. Each table row
 * lists the files to write and the complete summary expected from them. The parameterised test
 * writes a row's files into a temporary folder, reads it and compares the whole result, so a fact
 * that a row doesn't mention must keep its default.
 */
#include "TempFolder.hpp"
#include "ZorvaLocal/Runtime/Text/ModelConfigSummary.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zorva::local {
namespace {
namespace modelConfigSummaryTests {

struct SummaryCase {
    const char *name;
    // File name to contents. Files may be missing or broken without failing the read: with an
    // unparsable config.json the context length still comes from tokenizer_config.json.
    std::map<std::string, std::string> files;
    // The template is searched in tokenizer_config.json, then chat_template.jinja, then
    // chat_template.json. A list or text that is not UTF-8 is passed over, but an empty jinja file
    // ends the search with an empty template. The tool and thinking flags follow from the template
    // that was found.
    ModelConfigSummary expected;
};

// Takes the template and bits before the two flags, so that rows can leave off trailing defaults;
// the return statement puts them back into the struct's member order.
ModelConfigSummary summary(bool vision, std::optional<std::int64_t> context,
                           std::optional<std::string> type, std::optional<std::string> tmpl = {},
                           std::optional<std::int64_t> bits = {}, bool tools = false,
                           bool thinking = false) {
    return {vision, context, std::move(type), tools, thinking, std::move(tmpl), bits};
}

class ModelConfigSummaryRead : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ModelConfigSummaryRead, GivesTheFactsOfTheFolder) {
    const testing::TempFolder folder;
    for (const auto &[name, contents] : GetParam().files) {
        folder.write(name, contents);
    }
    EXPECT_EQ(ModelConfigSummary::read(folder.path()), GetParam().expected);
}

// Some limits are easy to break. The mere presence of a vision key counts, even with null. Bits
// are truncated, 4.7 to 4, while a context length of 4096.5 is dropped. model_max_length is taken
// up to 9,999,999 and ignored from 10,000,000 on.
const SummaryCase summaryCases[] = {
    {"EmptyFolder", {}, {}},
    {"NullVisionConfig", {{"config.json", R"({"vision_config": null})"}}, summary(true, {}, {})},
    {"VisionTowerOnly", {{"config.json", R"({"vision_tower": 3})"}}, summary(true, {}, {})},
    {"NoVisionKey", {{"config.json", R"({"model_type": "qwen3"})"}}, summary(false, {}, "qwen3")},
    {"ModelTypeOfAnotherType", {{"config.json", R"({"model_type": 3})"}}, {}},
    {"QuantizationWithoutBits", {{"config.json", R"({"quantization": {"group_size": 64}})"}}, {}},
    {"QuantizationBits",
     {{"config.json", R"({"quantization": {"bits": 4.7}})"}},
     summary(false, {}, {}, {}, 4)},
    {"QuantizationNotAnObject", {{"config.json", R"({"quantization": 4})"}}, {}},
    {"NestedContextLength",
     {{"config.json", R"({"text_config": {"max_position_embeddings": 8192}})"}},
     summary(false, 8192, {})},
    {"TopLevelContextWins",
     {{"config.json",
       R"({"max_position_embeddings": 4096, "text_config": {"max_position_embeddings": 8192}})"},
      {"tokenizer_config.json", R"({"model_max_length": 100})"}},
     summary(false, 4096, {})},
    {"FractionalContextIsNotAnInteger",
     {{"config.json", R"({"max_position_embeddings": 4096.5})"}},
     {}},
    {"ModelMaxLengthLimit",
     {{"tokenizer_config.json", R"({"model_max_length": 9999999})"}},
     summary(false, 9'999'999, {})},
    {"ModelMaxLengthTooLarge",
     {{"tokenizer_config.json", R"({"model_max_length": 10000000})"}},
     {}},
    {"ModelMaxLengthHuge",
     {{"tokenizer_config.json", R"({"model_max_length": 1000000000000000019884624838656})"}},
     {}},
    {"ConfigBrokenStillReadsTokenizerConfig",
     {{"config.json", "{not json"}, {"tokenizer_config.json", R"({"model_max_length": 512})"}},
     summary(false, 512, {})},
    {"TopLevelArrayIsIgnored", {{"config.json", R"([{"model_type": "llama"}])"}}, {}},
    {"TemplateListFallsThroughToJinja",
     {{"tokenizer_config.json", R"({"chat_template": [{"name": "default", "template": "x"}]})"},
      {"chat_template.jinja", "{{ tools }}"}},
     summary(false, {}, {}, "{{ tools }}", {}, true)},
    {"EmptyJinjaStopsTheSearch",
     {{"chat_template.jinja", ""}, {"chat_template.json", R"({"chat_template": "tools"})"}},
     summary(false, {}, {}, "")},
    {"TemplateFromJSONFile",
     {{"chat_template.json", R"({"chat_template": "<think>"})"}},
     summary(false, {}, {}, "<think>", {}, false, true)},
    {"TokenizerConfigTemplateWins",
     {{"tokenizer_config.json", R"({"chat_template": "{% if enable_thinking %}{% endif %}"})"},
      {"chat_template.jinja", "other"}},
     summary(false, {}, {}, "{% if enable_thinking %}{% endif %}", {}, false, true)},
    {"ToolCallWithoutTools",
     {{"chat_template.jinja", "<tool_call>"}},
     summary(false, {}, {}, "<tool_call>", {}, true)},
    {"JinjaThatIsNotUTF8IsIgnored", {{"chat_template.jinja", "\xff\xfe"}}, {}},
};

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ModelConfigSummaryRead, ::testing::ValuesIn(summaryCases),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace modelConfigSummaryTests
} // namespace
} // namespace zorva::local
