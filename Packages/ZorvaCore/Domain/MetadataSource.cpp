#include "ZorvaCore/Domain/MetadataSource.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <array>

namespace zorva::core {
namespace {

// In the order of the alternatives.
constexpr std::array<std::string_view, 5> caseNames{"providerAPI", "documentation", "runtime",
                                                    "user", "unknown"};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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
    const std::string_view name = caseNames[m_value.index()];
    return std::visit(
        Overloaded{
            [&](const ProviderAPI &api) {
                return singleCaseObject(
                    name, CodingWriter(options).set("fetchedAt", api.fetchedAt).finish());
            },
            [&](const Documentation &docs) {
                return singleCaseObject(
                    name,
                    CodingWriter(options).set("asOf", docs.asOf).set("url", docs.url).finish());
            },
            [&](const auto &) { return singleCaseObject(name); },
        },
        m_value);
}

MetadataSource MetadataSource::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    const auto [name, payload] = in.singleCase(caseNames);
    if (name == "providerAPI") {
        return providerAPI(payload.required<Date>("fetchedAt"));
    }
    if (name == "documentation") {
        auto asOf = payload.required<std::string>("asOf");
        auto url = payload.required<std::string>("url");
        return documentation(std::move(asOf), std::move(url));
    }
    if (name == "runtime") {
        return runtime();
    }
    if (name == "user") {
        return user();
    }
    return unknown();
}

bool operator==(const MetadataSource &a, const MetadataSource &b) {
    if (a.m_value.index() != b.m_value.index()) {
        return false;
    }
    if (const auto *api = a.as<MetadataSource::ProviderAPI>()) {
        return api->fetchedAt == b.as<MetadataSource::ProviderAPI>()->fetchedAt;
    }
    if (const auto *docs = a.as<MetadataSource::Documentation>()) {
        const auto *other = b.as<MetadataSource::Documentation>();
        return equalText(docs->asOf, other->asOf) && equalText(docs->url, other->url);
    }
    return true;
}

std::size_t MetadataSource::hash() const {
    std::size_t seed = m_value.index();
    if (const auto *api = as<ProviderAPI>()) {
        hashField(seed, api->fetchedAt.time_since_epoch().count());
    } else if (const auto *docs = as<Documentation>()) {
        hashText(seed, docs->asOf);
        hashText(seed, docs->url);
    }
    return seed;
}

} // namespace zorva::core
