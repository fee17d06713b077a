/*
 * Talks to one user-configured Chat Completions server, for which both the key and the model list
 * may be missing. Listing and streaming each begin with target(), which checks the address,
 * gathers the headers and reads the key afresh for that call. Listing accepts several answer
 * shapes, turns entries into models and merges in the configured default model. Streaming hands
 * the same target to the Chat Completions runner with one fixed dialect. The key is also passed
 * along as a secret on both paths.
 */
#include "ZorvaProviders/OpenAICompatibleProvider/OpenAICompatibleProvider.hpp"

#include "ZorvaProviders/ChatCompletions/ChatCompletionsRunner.hpp"
#include "ZorvaProviders/OpenAIProvider/VendorRequests.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <algorithm>
#include <utility>

namespace zorva::providers {

using core::Capability;
using core::JSONValue;
using core::ModelInfo;
using core::ProviderKind;

namespace {

std::vector<std::string> secretsOf(const std::optional<std::string> &key) {
    return key ? std::vector<std::string>{*key} : std::vector<std::string>{};
}

// The entries of the many shapes servers answer: "data", "models" or a bare array.
const JSONValue::Array *entriesOf(const JSONValue &answer) {
    // A member that is present but is not an array does not end the search: {"data": {}, "models":
    // [...]} still yields the "models" array. The returned pointer refers into the answer, so the
    // answer must outlive its use.
    for (const char *name : {"data", "models"}) {
        if (const auto *member = answer[name]; member && member->arrayValue()) {
            return member->arrayValue();
        }
    }
    // Null when the document is not an array either; the caller has to check for that.
    return answer.arrayValue();
}

} // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(
    core::EndpointProfile profile, std::shared_ptr<core::HTTPTransport> transport,
    KeyFunction apiKey, std::shared_ptr<core::DiagnosticsSink> diagnostics)
    : m_profile(std::move(profile))
    , m_http{ProviderKind::custom, std::move(transport), std::move(diagnostics)}
    , m_apiKey(std::move(apiKey)) {}

const ChatCompletionsDialect &OpenAICompatibleProvider::dialect() {
    // Built once and shared by all instances, so nothing specific to one endpoint may go in here.
    // No prepare, adjust or normalize hook is set.
    static const ChatCompletionsDialect dialect = [] {
        ChatCompletionsDialect d;
        d.reasoning = ChatCompletionsDialect::Reasoning::effortField;
        d.replay = ChatCompletionsDialect::Replay::none();
        d.requestsUsage = true;
        d.includesRouting = false;
        d.maxTokensKey = "max_tokens";
        d.seedKey = "seed";
        return d;
    }();
    return dialect;
}

OpenAICompatibleProvider::Target OpenAICompatibleProvider::target() const {
    // Braced initialisers run from left to right, so the address is validated before the key is
    // read. The false argument makes the key optional.
    Target out{m_profile.validated(), {}, resolveKey(m_apiKey, ProviderKind::custom, false)};
    for (const auto &[name, value] : m_profile.extraHeaders) {
        out.headers.set(name, value);
    }
    // Set after the profile's own headers. Without a key, an Authorization header from the profile
    // goes out as configured.
    if (out.key) {
        out.headers.set("Authorization", "Bearer " + *out.key);
    }
    return out;
}

std::optional<ModelInfo> OpenAICompatibleProvider::defaultModel() const {
    const auto &id = m_profile.defaultModelID;
    if (!id || id->empty()) {
        return std::nullopt;
    }
    return ModelInfo{.ref = core::ModelRef(ProviderKind::custom, *id, m_profile.id),
                     .displayName = *id,
                     .capabilities = {Capability::text},
                     .source = core::MetadataSource::user()};
}

std::optional<ModelInfo> OpenAICompatibleProvider::entryModel(const JSONValue &entry,
                                                              core::Date fetchedAt) const {
    // The identifier is looked for under "id", then under "name", and last as the entry itself, so
    // {"name": "m1"} and the bare string "m1" both give m1. An entry with none of these, or with
    // an empty identifier, is left out.
    auto id = ModelListing::text(&entry, "id");
    if (!id) {
        id = ModelListing::text(&entry, "name");
    }
    if (!id && entry.stringValue()) {
        id = *entry.stringValue();
    }
    if (!id || id->empty()) {
        return std::nullopt;
    }
    std::set<Capability> capabilities{Capability::text};
    if (const auto *flags = entry["capabilities"]) {
        if (ModelListing::isTrue(flags, "tools")) {
            capabilities.insert(Capability::tools);
        }
        if (ModelListing::isTrue(flags, "vision")) {
            capabilities.insert(Capability::vision);
        }
        if (ModelListing::isTrue(flags, "thinking") || ModelListing::isTrue(flags, "reasoning")) {
            capabilities.insert(Capability::reasoning);
        }
    }
    std::optional<std::int64_t> contextLength;
    // The first name that holds an integer wins, so "context_length" 8192 beside "max_model_len"
    // 4096 gives 8192. If none does, the last assignment leaves the length absent.
    for (const char *name : {"context_window", "context_length", "max_model_len"}) {
        if ((contextLength = ModelListing::integer(&entry, name))) {
            break;
        }
    }
    std::optional<core::Date> createdAt;
    if (const auto *created = entry["created"]) {
        if (const auto seconds = created->doubleValue()) {
            // The server's value counts seconds and the helper takes milliseconds: 1700000000
            // becomes 1700000000000.
            createdAt = core::dates::fromMillisecondsSince1970(*seconds * 1000);
        }
    }
    auto displayName = ModelListing::text(&entry, "display_name");
    return ModelInfo{.ref = core::ModelRef(ProviderKind::custom, *id, m_profile.id),
                     .displayName = displayName ? std::move(*displayName) : *id,
                     .contextLength = contextLength,
                     .maxOutputTokens = ModelListing::integer(&entry, "max_output_tokens"),
                     .capabilities = std::move(capabilities),
                     .source = core::MetadataSource::providerAPI(fetchedAt),
                     .vendor = ModelListing::text(&entry, "owned_by"),
                     .createdAt = createdAt};
}

std::vector<ModelInfo> OpenAICompatibleProvider::listed(const Target &target,
                                                        const std::stop_token &stop) const {
    const auto answer = VendorRequests::fetchJSON(
        m_http,
        ProviderHTTP::listRequest(target.base.appendingPathComponent("models"), target.headers),
        secretsOf(target.key), nullptr, stop);
    std::vector<ModelInfo> models;
    const auto fetchedAt = core::now();
    // An answer in no known shape gives an empty list and not an error, which lets listModels
    // still offer the default model.
    if (const auto *entries = entriesOf(answer)) {
        for (const auto &entry : *entries) {
            if (auto model = entryModel(entry, fetchedAt)) {
                models.push_back(ModelListing::bounded(std::move(*model)));
            }
        }
    }
    return models;
}

std::vector<ModelInfo> OpenAICompatibleProvider::listModels(std::stop_token stop) const {
    // Resolved outside the try block, so a refused address or a failed key read reaches the caller
    // and is never answered with the default model.
    const auto endpoint = target();
    const auto fallback = defaultModel();
    std::vector<ModelInfo> models;
    try {
        models = listed(endpoint, stop);
    } catch (const core::ZorvaError &error) {
        // A server without a model list: the configured model alone.
        if (error.errorCase() == core::ZorvaError::Case::invalidRequest && fallback) {
            return {*fallback};
        }
        throw;
    }
    // Comparing the model id alone is enough, because the references built here share one provider
    // kind and one profile id. With the default c, the list a, b becomes c, a, b; with the default
    // b it stays as it is. An empty list gains the default as its only entry.
    if (fallback && std::none_of(models.begin(), models.end(), [&](const ModelInfo &model) {
            return model.ref.modelID == fallback->ref.modelID;
        })) {
        models.insert(models.begin(), *fallback);
    }
    return models;
}

core::ConnectionStatus OpenAICompatibleProvider::verify(std::stop_token stop) const {
    // The count includes a default model that listModels added, so a server that rejects the list
    // request as invalid is reported with one model when a default is configured.
    return ModelListing::accepted(listModels(std::move(stop)).size(), " models listed.",
                                  "Endpoint reachable. ");
}

void OpenAICompatibleProvider::answer(const core::GenerationRequest &request, SecretBox &secrets,
                                      const EventContinuation &continuation,
                                      const std::stop_token &stop) const {
    const auto endpoint = target();
    // The key is registered as a secret before the request is started.
    if (endpoint.key) {
        secrets.add(*endpoint.key);
    }
    const auto url = endpoint.base.appendingPathComponent("chat/completions");
    // The lambda refers to the local url and endpoint, so the runner must not keep it beyond this
    // call. It takes the body as an argument, so any number of bodies can be sent with the same
    // address and headers.
    runChatCompletionsStream(
        m_http, request, dialect(), secretsOf(endpoint.key),
        [&](const JSONValue &body) {
            return ProviderHTTP::streamRequest(url, body, endpoint.headers);
        },
        continuation, stop);
}

void OpenAICompatibleProvider::stream(const core::GenerationRequest &request,
                                      const core::EventSink &sink, std::stop_token stop) const {
    // answerInPlace calls answer and supplies the SecretBox and the continuation that it needs.
    answerInPlace(*this, &OpenAICompatibleProvider::answer, request, sink, stop);
}

} // namespace zorva::providers
