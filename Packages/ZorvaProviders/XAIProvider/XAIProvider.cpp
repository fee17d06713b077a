/*
 * Connects the chat provider interface to the xAI API: it lists the text models with prices and
 * context lengths, and hands generation requests to the OpenAI provider's Responses route. Listing
 * fetches the detailed list first, then the plain one, and joins them by model ID before sorting.
 * Verifying is that same listing with its size reported. The detailed fetch and the stream both
 * carry normalize, so a failure on either path is rewritten by the same rules.
 */
#include "ZorvaProviders/XAIProvider/XAIProvider.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"
#include "ZorvaProviders/OpenAIProvider/VendorRequests.hpp"
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::ModelInfo;
using core::ProviderKind;

namespace {

constexpr std::string_view stateFormat = "xai.reasoning";
// A dollar is 10'000'000'000 ticks and prices are wanted per 1'000'000 tokens, so ticks per token
// are divided by 10'000. A listed price of 20'000 becomes 2 USD per million tokens.
constexpr double ticksPerTokenToUSDPerMTok = 10'000;

const std::string *text(const JSONValue &value, std::string_view key) {
    const auto *found = value[key];
    return found ? found->stringValue() : nullptr;
}

std::optional<double> number(const JSONValue &value, std::string_view key) {
    const auto *found = value[key];
    return found ? found->doubleValue() : std::nullopt;
}

bool contains(const std::vector<std::string> &list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Built from the default address and not from the instance's own, so prices name the public list
// even when a provider was given another base URL.
const std::string &pricingSource() {
    static const std::string url = XAIProvider::defaultBaseURL().string() + "/language-models";
    return url;
}

std::optional<ModelInfo> listedModel(const JSONValue &entry, core::Date fetchedAt,
                                     const std::map<std::string, std::int64_t> &contextLengths) {
    const auto *id = text(entry, "id");
    // An entry whose output modalities cannot be read counts as text, while one listing just
    // "image" is dropped, as is one without an ID.
    if (!id || !contains(VendorRequests::strings(entry["output_modalities"])
                             .value_or(std::vector<std::string>{"text"}),
                         "text")) {
        return std::nullopt;
    }
    ModelInfo info{.ref = core::ModelRef(ProviderKind::xAI, *id),
                   .displayName = *id,
                   .capabilities = {core::Capability::text},
                   .source = core::MetadataSource::providerAPI(fetchedAt)};
    const auto inputs =
        VendorRequests::strings(entry["input_modalities"]).value_or(std::vector<std::string>{});
    if (contains(inputs, "image")) {
        info.capabilities.insert(core::Capability::vision);
    }
    if (contains(inputs, "audio")) {
        info.capabilities.insert(core::Capability::audioInput);
    }
    if (const auto *capabilities = entry["capabilities"]) {
        const auto *efforts = (*capabilities)["reasoning_effort"];
        const auto *list = efforts ? efforts->arrayValue() : nullptr;
        if (list && !list->empty()) {
            info.capabilities.insert(core::Capability::reasoning);
        }
    }
    const auto prompt = number(entry, "prompt_text_token_price");
    const auto completion = number(entry, "completion_text_token_price");
    // Pricing is stored only as a pair; with one price missing the cached price is not looked at
    // either, so promptCaching stays unset. Prices of 30'000 and 150'000 ticks become 3 and 15 USD
    // per million tokens.
    if (prompt && completion) {
        core::Pricing pricing;
        pricing.inputPerMTok = *prompt / ticksPerTokenToUSDPerMTok;
        pricing.outputPerMTok = *completion / ticksPerTokenToUSDPerMTok;
        if (const auto cached = number(entry, "cached_prompt_text_token_price")) {
            pricing.cachedInputPerMTok = *cached / ticksPerTokenToUSDPerMTok;
            info.capabilities.insert(core::Capability::promptCaching);
        }
        pricing.asOf = isoDay(fetchedAt);
        pricing.sourceURL = pricingSource();
        info.pricing = std::move(pricing);
    }
    // The plain list wins; the entry's own context_length is read only for an ID that list did not
    // supply.
    if (const auto listed = contextLengths.find(*id); listed != contextLengths.end()) {
        info.contextLength = listed->second;
    } else if (const auto *length = entry["context_length"]) {
        info.contextLength = length->intValue();
    }
    const auto *owner = text(entry, "owned_by");
    info.vendor = owner ? *owner : "xai";
    if (const auto seconds = number(entry, "created")) {
        info.createdAt = core::dates::fromMillisecondsSince1970(*seconds * 1000);
    }
    return info;
}

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A lower-case UUID starts at `at`: groups of 8, 4, 4, 4 and 12 hexadecimal digits.
bool isLowerUUIDAt(std::string_view text, std::size_t at) {
    static constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    // `at` must not exceed the text's size, or the unsigned subtraction would wrap; maskedUUIDs
    // calls this with `at` inside the text.
    if (text.size() - at < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + i];
        const bool ok =
            shape[i] == '-' ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Every lower-case UUID standing as a word of its own replaced by the mask.
std::string maskedUUIDs(std::string_view text) {
    // 32 digits and 4 hyphens, the length of the shape in isLowerUUIDAt; the two have to agree, or
    // a match would skip the wrong number of characters.
    constexpr std::size_t length = 36;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // Neighbours are read from the input, not from the output. A UUID directly after a letter
        // is no word of its own and is copied one character at a time.
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]);
        if (startsWord && isLowerUUIDAt(text, at) &&
            (at + length == text.size() || !isWordCharacter(text[at + length]))) {
            out += Secrets::mask;
            at += length;
        } else {
            out += text[at++];
        }
    }
    return out;
}

} // namespace

const core::URL &XAIProvider::defaultBaseURL() {
    // Parsed once, on first use. The result is dereferenced without a check, so the literal has to
    // stay a valid URL.
    static const core::URL url = *core::URL::parse("https://api.x.ai/v1");
    return url;
}

XAIProvider::XAIProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                         std::shared_ptr<core::DiagnosticsSink> diagnostics, core::URL baseURL)
    : m_http{ProviderKind::xAI, std::move(transport), std::move(diagnostics)}
    , m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL)) {}

std::vector<ModelInfo> XAIProvider::listModels(std::stop_token stop) const {
    const auto key = *resolveKey(m_apiKey, ProviderKind::xAI, true);
    const auto headers = VendorRequests::bearer(key);
    // This fetch stands outside the try below: the models come from it, so its failure ends the
    // listing.
    const auto document = VendorRequests::fetchJSON(
        m_http,
        ProviderHTTP::listRequest(m_baseURL.appendingPathComponent("language-models"), headers),
        {key}, &XAIProvider::normalize, stop);

    // The plain list only completes context lengths; its failures cost nothing.
    std::map<std::string, std::int64_t> contextLengths;
    try {
        const auto plain = VendorRequests::fetchJSON(
            m_http, ProviderHTTP::listRequest(m_baseURL.appendingPathComponent("models"), headers),
            {key}, nullptr, stop);
        const auto *data = plain["data"];
        if (const auto *entries = data ? data->arrayValue() : nullptr) {
            for (const auto &entry : *entries) {
                const auto *id = text(entry, "id");
                const auto *length = entry["context_length"];
                const auto value = length ? length->intValue() : std::nullopt;
                if (id && value) {
                    contextLengths.insert_or_assign(*id, *value);
                }
            }
        }
    } catch (const core::ZorvaError &error) {
        // Cancellation must get out, or a stopped listing would carry on. After other ZorvaErrors
        // the models fall back on the context length in their own entries.
        if (error.errorCase() == core::ZorvaError::Case::cancelled) {
            throw;
        }
    }

    const JSONValue::Array *entries = nullptr;
    // Either member name is accepted, "models" first; one that is present but not an array is
    // passed over. An empty array gives an empty list, while no array at all is a decoding error.
    for (const char *member : {"models", "data"}) {
        if (const auto *found = document[member]; found && found->arrayValue()) {
            entries = found->arrayValue();
            break;
        }
    }
    if (!entries) {
        throw core::ZorvaError::decoding("the model list has no models array");
    }
    // One time for the whole list, so its models share the same fetch date and price day.
    const auto fetchedAt = core::now();
    std::vector<ModelInfo> models;
    for (const auto &entry : *entries) {
        if (auto model = listedModel(entry, fetchedAt, contextLengths)) {
            models.push_back(ModelListing::bounded(std::move(*model)));
        }
    }
    VendorRequests::sortNewestFirst(models);
    return models;
}

// An error thrown by the listing passes on to the caller, so a status comes back only after the
// service answered with a readable list.
core::ConnectionStatus XAIProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(listModels(std::move(stop)).size(),
                                  " language models available.");
}

OpenAIProvider::ResponsesRoute XAIProvider::route(const core::GenerationRequest &request) const {
    return {m_http,
            m_apiKey,
            m_baseURL.appendingPathComponent("responses"),
            plan(request.model.modelID),
            ticksPerUSD,
            &XAIProvider::normalize};
}

void XAIProvider::stream(const core::GenerationRequest &request, const core::EventSink &sink,
                         std::stop_token stop) const {
    route(request).stream(request, sink, stop);
}

ResponsesModelPlan XAIProvider::plan(std::string_view modelID) {
    // The name decides: "a-non-reasoning" gets an explicitly empty effort list, while
    // "a-reasoning" leaves the list at its default and counts as a reasoning model.
    const bool nonReasoning = modelID.find("non-reasoning") != std::string_view::npos;
    ResponsesModelPlan plan;
    if (nonReasoning) {
        plan.reasoningEfforts = std::vector<std::string>{};
    }
    plan.isReasoningModel = !nonReasoning;
    plan.stateFormat = stateFormat;
    return plan;
}

ProviderHTTP::Failure XAIProvider::normalize(ProviderHTTP::Failure failure) {
    if (failure.status == 400) {
        // A missing message becomes an empty string and matches no phrase. Lower-casing lets
        // "Incorrect API key provided" match, and its 400 turns into 401; a 400 for another cause
        // keeps its status.
        const auto message = core::text::lowercased(failure.body.message.value_or(""));
        for (const char *phrase : {"incorrect api key", "invalid api key", "no api key"}) {
            if (message.find(phrase) != std::string::npos) {
                failure.status = 401;
                break;
            }
        }
    }
    if (failure.body.message) {
        failure.body.message = maskedUUIDs(*failure.body.message);
    }
    return failure;
}

} // namespace zorva::providers
