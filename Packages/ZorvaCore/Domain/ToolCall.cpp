/*
 * Converts a tool call to and from a JSON object and defines its equality and hash. Identifier and
 * name are handled as text, while arguments and provider state are handled as JSON values.
 */
#include "ZorvaCore/Domain/ToolCall.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue ToolCall::toJSON(const CodingOptions &options) const {
    // A present state that is JSON null is written as null (and reads back absent).
    return CodingWriter(options)
        .set("id", id)
        .set("name", name)
        .set("arguments", arguments)
        .set("providerState", providerState)
        .finish();
}

ToolCall ToolCall::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    auto id = in.required<std::string>("id");
    auto name = in.required<std::string>("name");
    auto arguments = in.required<JSONValue>("arguments");
    auto providerState = in.optional<JSONValue>("providerState");
    // The braces fill the members by position, in declaration order. Since id and name are both
    // strings, swapping them would still compile.
    return ToolCall{std::move(id), std::move(name), std::move(arguments), std::move(providerState)};
}

bool operator==(const ToolCall &a, const ToolCall &b) {
    return equalText(a.id, b.id) && equalText(a.name, b.name) && a.arguments == b.arguments &&
           a.providerState == b.providerState;
}

// Must stay in step with operator==: the same four fields, so that equal calls have equal hashes.
std::size_t ToolCall::hash() const {
    std::size_t seed = 0;
    hashText(seed, id);
    hashText(seed, name);
    hashField(seed, arguments);
    hashField(seed, providerState);
    return seed;
}

} // namespace zorva::core
