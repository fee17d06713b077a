/*
 * Converts a model reference to and from its one-line "provider|endpoint|model" form, and reads
 * its JSON form.
 */
#include "ZorvaCore/Domain/ModelRef.hpp"

namespace zorva::core {

std::string ModelRef::id() const {
    std::string out(rawValue(provider));
    out += '|';
    if (endpointID) {
        out += *endpointID;
    }
    out += '|';
    out += modelID;
    return out;
}

std::optional<ModelRef> ModelRef::fromID(std::string_view text) {
    const auto first = text.find('|');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // Only the first two bars split the text: in "p|e|a|b" they are at 1 and 3, giving endpoint
    // "e" and model "a|b".
    const auto second = text.find('|', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto provider = fromRawValue<ProviderKind>(text.substr(0, first));
    const auto endpoint = text.substr(first + 1, second - first - 1);
    const auto model = text.substr(second + 1);
    if (!provider || model.empty()) {
        return std::nullopt;
    }
    // An empty middle part becomes an absent endpoint, so "p||m" carries none.
    return ModelRef(*provider, std::string(model),
                    endpoint.empty() ? std::nullopt : std::optional<std::string>(endpoint));
}

ModelRef ModelRef::fromJSON(const JSONValue &json, const CodingOptions &options) {
    // ModelRef has no default constructor, so decodeFields is given a starting value.
    return decodeFields(CodingReader(json, options), ModelRef(ProviderKind::openAI, {}));
}

} // namespace zorva::core
