/*
 * Converts a tool definition to and from a JSON object and defines its equality and hash, both
 * over the same three fields.
 */
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue ToolDefinition::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("name", name)
        .set("summary", summary)
        .set("parameters", parameters)
        .finish();
}

ToolDefinition ToolDefinition::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    auto name = in.required<std::string>("name");
    auto summary = in.required<std::string>("summary");
    auto parameters = in.required<JSONValue>("parameters");
    // Filled by position: name and summary are both strings, so the order here has to follow the
    // member declarations, as the compiler would accept them swapped.
    return ToolDefinition{std::move(name), std::move(summary), std::move(parameters)};
}

bool operator==(const ToolDefinition &a, const ToolDefinition &b) {
    return equalText(a.name, b.name) && equalText(a.summary, b.summary) &&
           a.parameters == b.parameters;
}

// A field added to operator== can be left out here at the cost of more collisions, but one hashed
// here must also be compared there.
std::size_t ToolDefinition::hash() const {
    std::size_t seed = 0;
    hashText(seed, name);
    hashText(seed, summary);
    hashField(seed, parameters);
    return seed;
}

} // namespace zorva::core
