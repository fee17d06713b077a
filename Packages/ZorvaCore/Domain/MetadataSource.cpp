/*
 * Gives a metadata source its display label and its JSON form, an object whose single key names
 * the active case. Writing picks the key from caseNames by variant index, and reading hands the
 * same table to the reader and branches on the name it returns. The table must therefore follow
 * the order of the alternatives in Value.
 */
#include "ZorvaCore/Domain/MetadataSource.hpp"

#include "ZorvaCore/Support/Overloaded.hpp"

#include <array>

namespace zorva::core {
namespace {

// In the order of the alternatives.
constexpr std::array<std::string_view, 5> caseNames{"providerAPI", "documentation", "runtime",
                                                    "user", "unknown"};

} // namespace

std::string MetadataSource::label() const {
    return std::visit(Overloaded{
                          [](const ProviderAPI &) { return std::string("Provider API"); },
                          [](const Documentation &docs) { return "Docs, " + docs.asOf; },
                          [](const Runtime &) { return std::string("Measured on device"); },
                          [](const User &) { return std::string("Set by you"); },
                          [](const Unknown &) { return std::string("Unverified"); },
                      },
                      m_value);
}

JSONValue MetadataSource::toJSON(const CodingOptions &options) const {
    return std::visit(
        [&](const auto &payload) {
            // With Documentation active the index is 1, so the key is "documentation".
            return singleCaseObject(caseNames[m_value.index()], encode(payload, options));
        },
        m_value);
}

MetadataSource MetadataSource::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    const auto [name, payload] = in.singleCase(caseNames);
    if (name == "providerAPI") {
        return payload.decode<ProviderAPI>();
    }
    if (name == "documentation") {
        return payload.decode<Documentation>();
    }
    // Runtime, user and unknown have no fields, so their payload is not decoded.
    if (name == "runtime") {
        return runtime();
    }
    if (name == "user") {
        return user();
    }
    // Reached for "unknown" and for a name no branch above tests, so a new case needs its own
    // branch.
    return unknown();
}

} // namespace zorva::core
