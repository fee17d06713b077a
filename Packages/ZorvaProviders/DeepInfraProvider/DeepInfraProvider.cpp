/*
 * Turns DeepInfra's model list into catalogue entries and supplies the request dialect of its chat
 * service. The constructor hands dialect() to the shared base, which the code reaches again
 * through keyedCore(). Listing and verification run the same core listing with modelInfo as the
 * converter of each entry; they differ in the key flag and in what they make of the result.
 * modelInfo answers nothing for an entry that is not a chat model, so such entries appear neither
 * in the list nor in the count that verify reports.
 */
#include "ZorvaProviders/DeepInfraProvider/DeepInfraProvider.hpp"

#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

#include <algorithm>

namespace zorva::providers {
namespace {

// A missing pricing object and a missing member both read as no price, so modelInfo can ask for
// each key without checking the object first.
std::optional<double> price(const core::JSONValue *pricing, std::string_view key) {
    const auto *member = pricing != nullptr ? (*pricing)[key] : nullptr;
    return member != nullptr ? member->doubleValue() : std::nullopt;
}

// The last non-empty "/"-separated piece, or the whole identifier.
std::string lastPart(const std::string &id) {
    std::string last;
    std::size_t from = 0;
    // The bound includes the size itself because a trailing slash moves from to the end, where
    // substr still gives a valid empty piece. For "org/model/" the pieces are "org", "model" and
    // "", and the empty one does not overwrite last, so the answer is "model".
    while (from <= id.size()) {
        const auto slash = id.find('/', from);
        const auto piece =
            id.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!piece.empty()) {
            last = piece;
        }
        if (slash == std::string::npos) {
            break;
        }
        from = slash + 1;
    }
    return last.empty() ? id : last;
}

} // namespace

const core::URL &DeepInfraProvider::defaultBaseURL() {
    static const core::URL url = core::URL::parse("https://api.deepinfra.com/v1/openai").value();
    return url;
}

ChatCompletionsDialect DeepInfraProvider::dialect() {
    ChatCompletionsDialect dialect;
    dialect.reasoning = ChatCompletionsDialect::Reasoning::effortFieldWithNone;
    dialect.replay = ChatCompletionsDialect::Replay::none();
    dialect.requestsUsage = true;
    dialect.maxTokensKey = "max_tokens";
    dialect.seedKey = "seed";
    dialect.adjust = &EffortFallback::adjust;
    return dialect;
}

std::optional<core::ModelInfo> DeepInfraProvider::modelInfo(const core::JSONValue &entry,
                                                            core::Date fetchedAt) {
    using core::Capability;
    const auto id = ModelListing::text(&entry, "id");
    const auto *metadata = entry["metadata"];
    if (!id || metadata == nullptr) {
        return std::nullopt;
    }
    // A missing tag list counts as an empty one, so the entry fails the chat test below and is
    // dropped.
    const auto tags = ModelListing::texts(metadata, "tags").value_or(std::vector<std::string>{});
    const auto tagged = [&](std::string_view tag) {
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    };
    if (!tagged("chat")) {
        return std::nullopt;
    }
    auto info = ModelListing::listed(core::ProviderKind::deepInfra, *id, fetchedAt);
    info.capabilities = {Capability::text};
    if (tagged("vision") || tagged("vlm")) {
        info.capabilities.insert(Capability::vision);
    }
    if (tagged("reasoning") || tagged("reasoning_effort")) {
        info.capabilities.insert(Capability::reasoning);
    }
    if (tagged("prompt_cache")) {
        info.capabilities.insert(Capability::promptCaching);
    }

    const auto *pricing = (*metadata)["pricing"];
    const auto input = price(pricing, "input_tokens");
    const auto output = price(pricing, "output_tokens");
    // Prices are set only when input and output are both present and not negative; otherwise
    // pricing stays absent rather than half filled. Zero passes, so a free model is shown with a
    // price of 0.
    if (input && output && *input >= 0 && *output >= 0) {
        std::optional<double> cached;
        // The cache price is optional: without it the other two prices are still kept.
        if (const auto read = price(pricing, "cache_read_tokens")) {
            cached = ModelListing::roundedPrice(*read);
        }
        info.pricing = core::Pricing{ModelListing::roundedPrice(*input),
                                     ModelListing::roundedPrice(*output),
                                     cached,
                                     std::nullopt,
                                     isoDay(fetchedAt),
                                     std::string(pricingSource)};
    }
    info.displayName = lastPart(*id);
    info.summary = ModelListing::summary((*metadata)["description"]);
    info.contextLength = ModelListing::integer(metadata, "context_length");
    info.maxOutputTokens = ModelListing::integer(metadata, "max_tokens");
    info.vendor = modelOwner(*id);
    // The owner derived from the identifier wins; the entry's own "owned_by" is read only when the
    // identifier gives none.
    if (!info.vendor) {
        info.vendor = ModelListing::text(&entry, "owned_by");
    }
    return info;
}

DeepInfraProvider::DeepInfraProvider(std::shared_ptr<core::HTTPTransport> transport,
                                     KeyFunction apiKey,
                                     std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                     core::URL baseURL)
    : KeyedVendorProvider(core::ProviderKind::deepInfra, std::move(transport), std::move(apiKey),
                          std::move(diagnostics), std::move(baseURL), dialect()) {}

std::vector<core::ModelInfo> DeepInfraProvider::listModels(std::stop_token stop) const {
    // The false flag lets the listing run without a key, where verify passes true.
    return keyedCore().listModels(&DeepInfraProvider::modelInfo, false, stop);
}

core::ConnectionStatus DeepInfraProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(
        keyedCore().listModels(&DeepInfraProvider::modelInfo, true, stop).size(),
        " chat models available.");
}

} // namespace zorva::providers
