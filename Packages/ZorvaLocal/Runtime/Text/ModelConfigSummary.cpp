/*
 * Gathers the facts about a model from up to four files of its folder, read in a fixed order in
 * which the first usable source wins. Context length comes from the root of config.json, then its
 * text_config, then the tokenizer's configuration. The chat template comes from
 * tokenizer_config.json, then chat_template.jinja, then chat_template.json. The helpers turn a
 * missing or wrongly typed entry into null or an absent value, which lets the next source be
 * tried. The template hints come last because they depend on which template was found.
 */
#include "ZorvaLocal/Runtime/Text/ModelConfigSummary.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"

#include <cmath>

namespace zorva::local {

namespace {

using core::JSONValue;

std::optional<JSONValue> readObject(const std::filesystem::path &path) {
    const auto bytes = modelfolder::readFile(path, modelfolder::maxConfigBytes);
    if (!bytes) {
        return std::nullopt;
    }
    auto value = JSONValue::parse(*bytes);
    if (!value || value->kind() != JSONValue::Kind::object) {
        return std::nullopt;
    }
    return value;
}

// Accepts a null object, so lookups can be nested: without a "quantization" object, the search for
// "bits" simply finds nothing. The kind check is what lets callers dereference the typed value.
const JSONValue *member(const JSONValue *object, std::string_view key, JSONValue::Kind kind) {
    if (object == nullptr) {
        return nullptr;
    }
    const JSONValue *value = (*object)[key];
    return value != nullptr && value->kind() == kind ? value : nullptr;
}

// A JSON number with an exact integer value that fits 64 bits.
std::optional<std::int64_t> exactInteger(const JSONValue *object, std::string_view key) {
    const JSONValue *value = member(object, key, JSONValue::Kind::number);
    if (value == nullptr) {
        return std::nullopt;
    }
    const double number = *value->doubleValue();
    // The bound lies just under 2^63, about 9.22e18, so the cast cannot overflow. 4096.0 gives
    // 4096, while 4096.5 and 1e30 give an absent value.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

// Any JSON number, truncated.
std::optional<std::int64_t> truncatedNumber(const JSONValue *object, std::string_view key) {
    const JSONValue *value = member(object, key, JSONValue::Kind::number);
    return value == nullptr ? std::nullopt : value->intValue();
}

std::optional<std::string> text(const JSONValue *object, std::string_view key) {
    const JSONValue *value = member(object, key, JSONValue::Kind::string);
    return value == nullptr ? std::nullopt : std::optional(*value->stringValue());
}

} // namespace

ModelConfigSummary ModelConfigSummary::read(const std::filesystem::path &folder) {
    ModelConfigSummary summary;
    if (const auto config = readObject(folder / "config.json")) {
        // Points into `config`, so it is valid only inside this block; the summary keeps copies.
        const JSONValue *root = &*config;
        // Presence alone counts here; the kind of the entry is not looked at.
        summary.hasVision =
            (*root)["vision_config"] != nullptr || (*root)["vision_tower"] != nullptr;
        summary.modelType = text(root, "model_type");
        summary.quantizationBits =
            truncatedNumber(member(root, "quantization", JSONValue::Kind::object), "bits");
        const JSONValue *textConfig = member(root, "text_config", JSONValue::Kind::object);
        summary.contextLength = exactInteger(root, "max_position_embeddings");
        if (!summary.contextLength) {
            summary.contextLength = exactInteger(textConfig, "max_position_embeddings");
        }
    }
    if (const auto tokenizerConfig = readObject(folder / "tokenizer_config.json")) {
        if (!summary.contextLength) {
            const auto length = exactInteger(&*tokenizerConfig, "model_max_length");
            // Larger lengths are ignored and leave the context length absent: 131072 is taken,
            // 10,000,000 is not.
            if (length && *length <= 9'999'999) {
                summary.contextLength = length;
            }
        }
        summary.chatTemplate = text(&*tokenizerConfig, "chat_template");
    }
    if (!summary.chatTemplate) {
        auto jinja =
            modelfolder::readFile(folder / "chat_template.jinja", modelfolder::maxConfigBytes);
        // A file that is not valid UTF-8 counts as no template, so chat_template.json still gets
        // its turn.
        if (jinja && core::text::isValidUTF8(*jinja)) {
            summary.chatTemplate = std::move(jinja);
        }
    }
    if (!summary.chatTemplate) {
        if (const auto templateFile = readObject(folder / "chat_template.json")) {
            summary.chatTemplate = text(&*templateFile, "chat_template");
        }
    }
    if (summary.chatTemplate) {
        const std::string &t = *summary.chatTemplate;
        // Plain substring searches, so a match anywhere in the template sets the hint, even in a
        // comment. Without a template both hints stay false.
        summary.templateSupportsTools =
            t.find("tools") != std::string::npos || t.find("tool_call") != std::string::npos;
        summary.templateSupportsThinking = t.find("enable_thinking") != std::string::npos ||
                                           t.find("<think>") != std::string::npos;
    }
    return summary;
}

} // namespace zorva::local
