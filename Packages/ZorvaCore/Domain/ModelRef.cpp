#include "ZorvaCore/Domain/ModelRef.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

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
    return ModelRef(*provider, std::string(model),
                    endpoint.empty() ? std::nullopt : std::optional<std::string>(endpoint));
}

JSONValue ModelRef::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("provider", provider)
        .set("endpointID", endpointID)
        .set("modelID", modelID)
        .finish();
}

ModelRef ModelRef::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    const auto provider = in.required<ProviderKind>("provider");
    auto endpointID = in.optional<std::string>("endpointID");
    auto modelID = in.required<std::string>("modelID");
    return ModelRef(provider, std::move(modelID), std::move(endpointID));
}

bool operator==(const ModelRef &a, const ModelRef &b) {
    return a.provider == b.provider && equalText(a.endpointID, b.endpointID) &&
           equalText(a.modelID, b.modelID);
}

std::size_t ModelRef::hash() const {
    std::size_t seed = 0;
    hashField(seed, provider);
    hashText(seed, endpointID);
    hashText(seed, modelID);
    return seed;
}

} // namespace zorva::core
