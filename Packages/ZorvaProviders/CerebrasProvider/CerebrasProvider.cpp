/*
 * Lists the models of Cerebras and describes how its chat-completions interface differs from
 * others. listModels() takes the set of models from the listing fetched with the key, then joins a
 * public listing to it by id, and modelInfo() merges each pair into one record. verify() follows
 * the same path and reports the number of models found.
 */
#include "ZorvaProviders/CerebrasProvider/CerebrasProvider.hpp"

#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

#include <map>

namespace zorva::providers {
namespace {

using core::JSONValue;

// Accepts a null object, so a lookup in a section that is absent, such as pricing, simply gives no
// value.
std::optional<double> number(const JSONValue *object, std::string_view key) {
    const auto *member = object != nullptr ? (*object)[key] : nullptr;
    return member != nullptr ? member->doubleValue() : std::nullopt;
}

} // namespace

// Parsed on the first call and shared by reference from then on.
const core::URL &CerebrasProvider::defaultBaseURL() {
    static const core::URL url = core::URL::parse("https://api.cerebras.ai/v1").value();
    return url;
}

// Sets the points where chat-completions services vary, such as the member that carries the output
// limit and the one that carries replayed reasoning.
ChatCompletionsDialect CerebrasProvider::dialect() {
    ChatCompletionsDialect dialect;
    dialect.reasoning = ChatCompletionsDialect::Reasoning::effortFieldWithNone;
    dialect.replay =
        ChatCompletionsDialect::Replay::reasoningField("cerebras.reasoning", "reasoning");
    dialect.maxTokensKey = "max_completion_tokens";
    dialect.seedKey = "seed";
    dialect.adjust = &EffortFallback::adjust;
    return dialect;
}

// Inserts "public" before the last path component and appends "models": a base path of /v1 leads
// to /public/v1/models.
core::URL CerebrasProvider::publicModelsURL(const core::URL &baseURL) {
    std::string_view path = baseURL.path();
    // Without this, a base path of /v1/ would give an empty last component and the version would
    // be lost from the result.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto url = baseURL.deletingLastPathComponent().appendingPathComponent("public");
    // A base URL without a path has no component to put back, so "public" is followed directly by
    // "models".
    if (!last.empty()) {
        url = url.appendingPathComponent(last);
    }
    return url.appendingPathComponent("models");
}

// Merges the two listings for one model. The detail may be null, in which case capabilities stay
// at text alone and prices and limits stay unset.
core::ModelInfo CerebrasProvider::modelInfo(const std::string &id, const JSONValue &listed,
                                            const JSONValue *detail, core::Date fetchedAt) {
    using core::Capability;
    auto info = ModelListing::listed(core::ProviderKind::cerebras, id, fetchedAt);
    info.capabilities = {Capability::text};
    if (detail != nullptr) {
        const auto *capabilities = (*detail)["capabilities"];
        // Either flag is enough, as the listing may use one name or the other.
        if (ModelListing::isTrue(capabilities, "tools") ||
            ModelListing::isTrue(capabilities, "function_calling")) {
            info.capabilities.insert(Capability::tools);
        }
        for (const auto &[flag, capability] :
             {std::pair{"vision", Capability::vision},
              std::pair{"reasoning", Capability::reasoning},
              std::pair{"structured_outputs", Capability::structuredOutput}}) {
            if (ModelListing::isTrue(capabilities, flag)) {
                info.capabilities.insert(capability);
            }
        }
        const auto *pricing = (*detail)["pricing"];
        const auto prompt = number(pricing, "prompt");
        const auto completion = number(pricing, "completion");
        // Needs both prices, so a model never shows half a price. Zero is accepted as a real
        // price, while a negative number leaves pricing unset.
        if (prompt && completion && *prompt >= 0 && *completion >= 0) {
            // The listing gives prices per token and the record holds them per million: 0.00000035
            // becomes 0.35.
            info.pricing = core::Pricing{ModelListing::roundedPrice(*prompt * 1'000'000),
                                         ModelListing::roundedPrice(*completion * 1'000'000),
                                         std::nullopt,
                                         std::nullopt,
                                         isoDay(fetchedAt),
                                         std::string(pricingSource)};
        }
        if (const auto *parameters = (*detail)["supported_parameters"];
            parameters != nullptr && parameters->objectValue() != nullptr) {
            // Only names whose value is true are kept. If none is, the result is an empty set,
            // which differs from the unset value left when the listing has no such object.
            std::set<std::string> names;
            for (const auto &[name, value] : *parameters->objectValue()) {
                if (value.boolValue() == true) {
                    names.insert(name);
                }
            }
            info.supportedParameters = std::move(names);
        }
        info.displayName = ModelListing::text(detail, "name").value_or(id);
        info.summary = ModelListing::summary((*detail)["description"]);
        const auto *limits = (*detail)["limits"];
        info.contextLength = ModelListing::integer(limits, "max_context_length");
        info.maxOutputTokens = ModelListing::integer(limits, "max_completion_tokens");
    }

    // The vendor comes from the first source that yields one: the Hugging Face identifier, the
    // model id, then the owner named in the detail and last the owner in the keyed listing.
    if (const auto huggingFace = ModelListing::text(detail, "hugging_face_id")) {
        info.vendor = modelOwner(*huggingFace);
    }
    if (!info.vendor) {
        info.vendor = modelOwner(id);
    }
    if (!info.vendor) {
        info.vendor = ModelListing::text(detail, "owned_by");
    }
    if (!info.vendor) {
        info.vendor = ModelListing::text(&listed, "owned_by");
    }

    // The detail's creation time is preferred, and the keyed listing fills in when it has none.
    std::optional<double> created = number(detail, "created");
    if (!created) {
        created = number(&listed, "created");
    }
    // Zero or less is treated as unknown. The value is in seconds, so 1700000000 is passed on as
    // 1700000000000 milliseconds.
    if (created && *created > 0) {
        info.createdAt = core::dates::fromMillisecondsSince1970(*created * 1000);
    }
    return info;
}

CerebrasProvider::CerebrasProvider(std::shared_ptr<core::HTTPTransport> transport,
                                   KeyFunction apiKey,
                                   std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                   core::URL baseURL)
    : KeyedVendorProvider(core::ProviderKind::cerebras, std::move(transport), std::move(apiKey),
                          std::move(diagnostics), std::move(baseURL), dialect(), {}) {}

std::vector<core::ModelInfo> CerebrasProvider::listModels(std::stop_token stop) const {
    const auto &core = keyedCore();
    // The key and the keyed listing come first and outside the try block, so their failures reach
    // the caller.
    const auto key = resolveKey(core.apiKey(), core.kind(), true);
    const auto entries = core.modelEntries(key, stop);

    // The public list only adds details: any failure of it leaves the models without them.
    std::map<std::string, JSONValue, std::less<>> details;
    try {
        const auto document = core.get(publicModelsURL(core.baseURL()), std::nullopt, stop);
        if (const auto *data = document["data"]; data != nullptr && data->arrayValue() != nullptr) {
            for (const auto &element : *data->arrayValue()) {
                if (const auto id = ModelListing::text(&element, "id")) {
                    // If the public list repeats an id, the last entry wins.
                    details.insert_or_assign(*id, element);
                }
            }
        }
    } catch (const core::ZorvaError &error) {
        // Cancellation is passed on, because a caller who stopped the work should not receive a
        // list that merely lacks details.
        if (error.errorCase() == core::ZorvaError::Case::cancelled) {
            throw;
        }
    }

    // Taken once, so all models of a listing share the same fetch time and pricing day.
    const auto fetchedAt = core::now();
    std::vector<core::ModelInfo> models;
    for (const auto &entry : entries) {
        // Entries without a text id are skipped, and models found only in the public list do not
        // appear.
        if (const auto id = ModelListing::text(&entry, "id")) {
            const auto found = details.find(*id);
            models.push_back(ModelListing::bounded(modelInfo(
                *id, entry, found == details.end() ? nullptr : &found->second, fetchedAt)));
        }
    }
    return models;
}

// Runs the complete listing, so a failure of the keyed request is thrown from here and not
// returned as a status.
core::ConnectionStatus CerebrasProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(listModels(stop).size(), " models available.");
}

} // namespace zorva::providers
