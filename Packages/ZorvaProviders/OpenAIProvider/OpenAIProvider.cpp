/*
 * Lists OpenAI's chat models and streams answers through the Responses API. Listing filters the
 * returned ids by name, prefers curated details over the bare entry and sorts the result.
 * Streaming builds a short-lived ResponsesRoute that holds the address, the key function and a
 * per-model plan, and its answer method reads the key and runs the stream. The key is resolved
 * anew for each listing and each answer, so no copy is kept in the provider.
 */
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/OpenAIProvider/VendorRequests.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamRunner.hpp"

#include <array>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::ModelInfo;
using core::ProviderKind;

namespace {

constexpr std::string_view stateFormat = "openai.reasoning";

std::optional<core::Date> createdAt(const JSONValue &entry) {
    if (const auto *created = entry["created"]) {
        if (const auto seconds = created->doubleValue()) {
            // The entry counts seconds while the helper expects milliseconds.
            return core::dates::fromMillisecondsSince1970(*seconds * 1000);
        }
    }
    return std::nullopt;
}

std::optional<ModelInfo> listedModel(const JSONValue &entry, core::Date fetchedAt) {
    const auto *idValue = entry["id"];
    const auto *id = idValue ? idValue->stringValue() : nullptr;
    if (!id || !OpenAIProvider::isChatModel(*id)) {
        return std::nullopt;
    }
    const auto *ownedValue = entry["owned_by"];
    const auto *owner = ownedValue ? ownedValue->stringValue() : nullptr;
    core::ModelRef ref(ProviderKind::openAI, *id);
    // Curated details win over the entry, apart from two fields. The creation date is overwritten
    // even when the entry has none, which clears it, whereas the vendor changes only if the entry
    // names an owner. A model outside the catalog is listed with text as its sole capability.
    if (auto info = CuratedCatalog::info(ref)) {
        info->createdAt = createdAt(entry);
        if (owner) {
            info->vendor = *owner;
        }
        return info;
    }
    return ModelInfo{.ref = std::move(ref),
                     .displayName = *id,
                     .capabilities = {core::Capability::text},
                     .source = core::MetadataSource::providerAPI(fetchedAt),
                     .vendor = owner ? std::optional<std::string>(*owner) : std::nullopt,
                     .createdAt = createdAt(entry)};
}

} // namespace

const core::URL &OpenAIProvider::defaultBaseURL() {
    static const core::URL url = *core::URL::parse("https://api.openai.com/v1");
    return url;
}

OpenAIProvider::OpenAIProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                               std::shared_ptr<core::DiagnosticsSink> diagnostics,
                               core::URL baseURL)
    : m_http{ProviderKind::openAI, std::move(transport), std::move(diagnostics)}
    , m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL)) {}

std::vector<ModelInfo> OpenAIProvider::listModels(std::stop_token stop) const {
    // Dereferenced without a check, which relies on resolveKey either giving a key or throwing
    // when its last argument is true.
    const auto key = *resolveKey(m_apiKey, ProviderKind::openAI, true);
    const auto document = VendorRequests::fetchJSON(
        m_http,
        ProviderHTTP::listRequest(m_baseURL.appendingPathComponent("models"),
                                  VendorRequests::bearer(key)),
        {key}, nullptr, stop);
    const auto *dataValue = document["data"];
    const auto *entries = dataValue ? dataValue->arrayValue() : nullptr;
    // A missing or non-array "data" is an error, while an empty array is a valid answer and gives
    // an empty list.
    if (!entries) {
        throw core::ZorvaError::decoding("the model list has no data array");
    }
    // Taken once before the loop, so models built from this answer share one fetch time.
    const auto fetchedAt = core::now();
    std::vector<ModelInfo> models;
    for (const auto &entry : *entries) {
        if (auto model = listedModel(entry, fetchedAt)) {
            models.push_back(ModelListing::bounded(std::move(*model)));
        }
    }
    VendorRequests::sortNewestFirst(models);
    return models;
}

core::ConnectionStatus OpenAIProvider::verify(std::stop_token stop) const {
    return ModelListing::accepted(listModels(std::move(stop)).size(), " chat models available.");
}

OpenAIProvider::ResponsesRoute OpenAIProvider::route(const core::GenerationRequest &request) const {
    // The values are positional and must follow the member order of ResponsesRoute. The last two
    // leave the cost conversion and the normalize hook unset.
    return {m_http,
            m_apiKey,
            m_baseURL.appendingPathComponent("responses"),
            plan(request.model.modelID),
            std::nullopt,
            nullptr};
}

void OpenAIProvider::stream(const core::GenerationRequest &request, const core::EventSink &sink,
                            std::stop_token stop) const {
    // The route is a temporary that lives until the end of this statement, so its stream must be
    // finished with it by the time it returns.
    route(request).stream(request, sink, stop);
}

void OpenAIProvider::ResponsesRoute::answer(const core::GenerationRequest &request,
                                            SecretBox &secrets,
                                            const EventContinuation &continuation,
                                            const std::stop_token &stop) const {
    const auto key = *resolveKey(apiKey, http.kind, true);
    secrets.add(key);
    const auto headers = VendorRequests::bearer(key);
    // The lambda refers to the local headers and to this route's url, so it may be used only while
    // this call runs.
    runResponsesStream(
        http, request, plan, {key}, costTicksPerUSD, normalize,
        [&](const JSONValue &body) { return ProviderHTTP::streamRequest(url, body, headers); },
        continuation, stop);
}

void OpenAIProvider::ResponsesRoute::stream(const core::GenerationRequest &request,
                                            const core::EventSink &sink,
                                            const std::stop_token &stop) const {
    answerInPlace(*this, &ResponsesRoute::answer, request, sink, stop);
}

// An id must start with a known prefix and contain none of the excluded words anywhere. "gpt-4o"
// passes, "gpt-4o-audio-preview" fails on "audio", and "text-embedding-3-small" fails on the
// prefix.
bool OpenAIProvider::isChatModel(std::string_view modelID) {
    static constexpr std::array<std::string_view, 6> prefixes{"gpt-", "chatgpt-", "chat-latest",
                                                              "o1",   "o3",       "o4"};
    // The declared size must equal the number of words. A spare slot would hold an empty string,
    // which is found in any id and would exclude every model. New words must be in lower case,
    // because the id is lowercased before the search.
    static constexpr std::array<std::string_view, 15> excluded{
        "embedding",  "whisper",    "tts",        "audio",  "realtime",
        "image",      "transcribe", "moderation", "dall-e", "instruct",
        "search-api", "live",       "translate",  "sora",   "computer-use"};
    const auto id = core::text::lowercased(modelID);
    const auto hasPrefix =
        std::any_of(prefixes.begin(), prefixes.end(),
                    [&](std::string_view prefix) { return id.starts_with(prefix); });
    return hasPrefix && std::none_of(excluded.begin(), excluded.end(), [&](std::string_view word) {
               return id.find(word) != std::string::npos;
           });
}

ResponsesModelPlan OpenAIProvider::plan(std::string_view modelID) {
    ResponsesModelPlan plan;
    // Set ahead of the catalog lookup, so a model without a row carries the format too.
    plan.stateFormat = stateFormat;
    // A model without a catalog row keeps the defaults of ResponsesModelPlan for the remaining
    // fields. With a row, the model counts as a reasoning model exactly when the row lists at
    // least one effort, so the flag and the list cannot disagree.
    if (const auto row = CuratedCatalog::openAI(modelID)) {
        plan.acceptsSampling = row->acceptsSampling;
        plan.reasoningEfforts = row->reasoningEfforts;
        plan.systemAsDeveloperMessage = row->systemAsDeveloperMessage;
        plan.isReasoningModel = !row->reasoningEfforts.empty();
    }
    return plan;
}

} // namespace zorva::providers
