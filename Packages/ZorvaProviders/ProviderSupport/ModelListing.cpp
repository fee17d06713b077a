/*
 * Turns members of a vendor's model list into a core::ModelInfo and words the result of a
 * successful key check. The member readers accept a null object and give an absent value, or
 * false, for a missing member or one of another type, so a caller can pass a lookup on unchecked.
 * listed() gives the bare description; bounded() belongs last, after the vendor's fields are
 * filled in, since it checks only what is there when it runs.
 */
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cmath>

namespace zorva::providers::ModelListing {

std::optional<std::string> summary(const core::JSONValue *description) {
    // An empty text passes this test and gives an empty summary, not an absent one.
    if (description == nullptr || description->stringValue() == nullptr) {
        return std::nullopt;
    }
    return std::string(core::text::prefix(*description->stringValue(), summaryLimit));
}

double roundedPrice(double dollarsPerMillion) {
    // Drops the noise of scaled prices: 0.15000000000000002 becomes 0.15. NaN and infinity pass
    // through unchanged and are left for bounded() to refuse.
    return std::round(dollarsPerMillion * 1'000'000) / 1'000'000;
}

namespace {

std::optional<std::int64_t> tokenLimit(std::optional<std::int64_t> stated) {
    // Out of range means unknown, not clamped: 0 becomes absent, while 1 and mostTokens themselves
    // are kept.
    return stated && *stated >= 1 && *stated <= mostTokens ? stated : std::nullopt;
}

bool isPrice(double dollarsPerMillion) {
    return std::isfinite(dollarsPerMillion) && dollarsPerMillion >= 0 &&
           dollarsPerMillion <= mostPricePerMTok;
}

} // namespace

core::ModelInfo bounded(core::ModelInfo info) {
    info.contextLength = tokenLimit(info.contextLength);
    info.maxOutputTokens = tokenLimit(info.maxOutputTokens);
    // An absent cache price counts as 0 and passes. One bad price drops all four, so no partly
    // valid pricing is left.
    if (const auto &pricing = info.pricing;
        pricing && (!isPrice(pricing->inputPerMTok) || !isPrice(pricing->outputPerMTok) ||
                    !isPrice(pricing->cachedInputPerMTok.value_or(0)) ||
                    !isPrice(pricing->cacheWritePerMTok.value_or(0)))) {
        info.pricing.reset();
    }
    return info;
}

std::optional<std::string> text(const core::JSONValue *object, std::string_view key) {
    const auto *member = object != nullptr ? (*object)[key] : nullptr;
    if (member == nullptr || member->stringValue() == nullptr) {
        return std::nullopt;
    }
    return *member->stringValue();
}

std::optional<std::int64_t> integer(const core::JSONValue *object, std::string_view key) {
    const auto *member = object != nullptr ? (*object)[key] : nullptr;
    return member != nullptr ? member->intValue() : std::nullopt;
}

bool isTrue(const core::JSONValue *object, std::string_view key) {
    const auto *member = object != nullptr ? (*object)[key] : nullptr;
    return member != nullptr && member->boolValue() == true;
}

core::ModelInfo listed(core::ProviderKind kind, std::string modelID, core::Date fetchedAt) {
    // Copied before modelID is moved into the reference below.
    std::string name = modelID;
    return core::ModelInfo{core::ModelRef(kind, std::move(modelID)),
                           std::move(name),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           {},
                           core::MetadataSource::providerAPI(fetchedAt),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
}

std::optional<std::vector<std::string>> texts(const core::JSONValue *object, std::string_view key) {
    const auto *member = object != nullptr ? (*object)[key] : nullptr;
    if (member == nullptr || member->arrayValue() == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> found;
    // Other elements are skipped, so an array of numbers gives an empty list, not an absent one.
    for (const auto &element : *member->arrayValue()) {
        if (const auto *text = element.stringValue()) {
            found.push_back(*text);
        }
    }
    return found;
}

core::ConnectionStatus accepted(std::size_t modelCount, std::string_view ending,
                                std::string_view prefix) {
    // Nothing is put between the parts: 3 with the ending " models" and the default prefix reads
    // "Key accepted. 3 models".
    const auto count = static_cast<std::int64_t>(modelCount);
    return core::ConnectionStatus{
        true, std::string(prefix) + core::numbers::decimal(count) + std::string(ending), count,
        std::nullopt, core::now()};
}

} // namespace zorva::providers::ModelListing
