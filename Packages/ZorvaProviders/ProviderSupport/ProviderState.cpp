/*
 * Wraps provider data in a {"format", "payload"} envelope and takes it out of tool calls again, so
 * that data of one format is not handed to a reader of another. It also turns a model's argument
 * text into an object: parse keeps unreadable text under a single "_raw" field, and rawText
 * recognises that shape later.
 */
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::providers {

namespace ProviderState {

std::optional<core::JSONValue> make(std::string_view format, core::JSONValue payload) {
    using Kind = core::JSONValue::Kind;
    if (payload.isNull() || (payload.kind() == Kind::string && payload.stringValue()->empty()) ||
        (payload.kind() == Kind::array && payload.arrayValue()->empty())) {
        return std::nullopt;
    }
    auto envelope = core::JSONValue::object({{"format", format}, {"payload", std::move(payload)}});
    // The whole envelope is measured, so the format name and the braces count too; exactly 262,144
    // bytes still pass.
    if (envelope.serialized(false).size() > maximumBytes) {
        return std::nullopt;
    }
    return envelope;
}

std::optional<core::JSONValue> payload(const core::ToolCall &call, std::string_view format) {
    if (!call.providerState) {
        return std::nullopt;
    }
    const auto *name = (*call.providerState)["format"];
    if (name == nullptr || name->stringValue() == nullptr || *name->stringValue() != format) {
        return std::nullopt;
    }
    const auto *found = (*call.providerState)["payload"];
    if (found == nullptr) {
        return std::nullopt;
    }
    return *found;
}

std::optional<core::JSONValue> payload(const std::vector<core::ToolCall> &calls,
                                       std::string_view format) {
    for (const auto &call : calls) {
        if (auto found = payload(call, format)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace ProviderState

namespace ToolArguments {

core::JSONValue parse(std::string_view text) {
    const auto trimmed = core::text::trimmed(text);
    if (trimmed.empty()) {
        return core::JSONValue(core::JSONValue::Object{});
    }
    // Valid JSON that is not an object, such as [1] or 42, also ends in the "_raw" form.
    if (auto parsed = core::JSONValue::parse(trimmed);
        parsed && parsed->kind() == core::JSONValue::Kind::object) {
        return std::move(*parsed);
    }
    return core::JSONValue::object({{"_raw", text}});
}

const std::string *rawText(const core::JSONValue &arguments) {
    const auto *object = arguments.objectValue();
    // The size must be one: {"_raw": "x", "a": 1} is a real object with a field of that name, and
    // gives null.
    if (object == nullptr || object->size() != 1) {
        return nullptr;
    }
    const auto *raw = arguments["_raw"];
    return raw != nullptr ? raw->stringValue() : nullptr;
}

} // namespace ToolArguments
} // namespace zorva::providers
