/*
 * Lists models, checks a key and streams answers for the openRouter kind. Model lists and key
 * checks go through get, which adds the headers and hands over to VendorRequests::fetchJSON, so a
 * rejected request arrives here as a thrown error. Catalogue entries are turned one by one into
 * ModelInfo values, with capabilities gathered from modalities, parameters and prices. Answers
 * take another path: answer resolves the key and hands the dialect and a request builder to the
 * Chat Completions runner. Calls on an adapter share only the members set at construction, and
 * these methods are const.
 */
#include "ZorvaProviders/OpenRouterProvider/OpenRouterProvider.hpp"

#include "ZorvaProviders/ChatCompletions/ChatCompletionsRunner.hpp"
#include "ZorvaProviders/OpenAIProvider/VendorRequests.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <cmath>
#include <set>
#include <utility>

namespace zorva::providers {

using core::Capability;
using core::JSONValue;
using core::ModelInfo;
using core::ProviderKind;

namespace {

// Lets a lookup chain run through missing objects: a null parent gives null, just like a missing
// key.
const JSONValue *member(const JSONValue *value, std::string_view key) {
    return value ? (*value)[key] : nullptr;
}

// A missing field, a value that does not read as a double, and an infinity or NaN all come back
// absent, so callers can do arithmetic on a present result without checking it again.
std::optional<double> number(const JSONValue *value, std::string_view key) {
    const auto *found = member(value, key);
    const auto read = found ? found->doubleValue() : std::nullopt;
    return read && std::isfinite(*read) ? read : std::nullopt;
}

// A per-token price in dollars per million tokens, to six decimal places.
double perMillion(double perToken) {
    // A per-token price of 0.0000025 becomes 2.5 here.
    return ModelListing::roundedPrice(perToken * 1'000'000);
}

// Built from the default address and not from an adapter's own base address, because modelInfo is
// static and has no instance to ask.
const std::string &pricingSource() {
    static const std::string url = OpenRouterProvider::defaultBaseURL().string() + "/models";
    return url;
}

// The first non-empty part of a vendor-slash-model identifier.
std::optional<std::string> vendorOf(std::string_view id) {
    // Empty parts are skipped: for "/acme/model" the first pass finds end 0 and moves start to 1,
    // the second finds end 5 and returns "acme". An identifier without a slash is returned whole.
    // For "/" or an empty string, start passes the size and the result is absent.
    std::size_t start = 0;
    while (start <= id.size()) {
        const auto end = std::min(id.find('/', start), id.size());
        if (end > start) {
            return std::string(id.substr(start, end - start));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Both the prompt and the completion price are needed. If either is missing or negative there is
// no pricing at all, and the early return also leaves capabilities untouched; zero is a valid
// price. A cache read price has a second effect: it is what marks the model as capable of prompt
// caching.
std::optional<core::Pricing> pricing(const JSONValue *prices, core::Date fetchedAt,
                                     std::set<Capability> &capabilities) {
    const auto prompt = number(prices, "prompt");
    const auto completion = number(prices, "completion");
    if (!prompt || !completion || *prompt < 0 || *completion < 0) {
        return std::nullopt;
    }
    core::Pricing out;
    out.inputPerMTok = perMillion(*prompt);
    out.outputPerMTok = perMillion(*completion);
    if (const auto cached = number(prices, "input_cache_read")) {
        out.cachedInputPerMTok = perMillion(*cached);
        capabilities.insert(Capability::promptCaching);
    }
    if (const auto written = number(prices, "input_cache_write")) {
        out.cacheWritePerMTok = perMillion(*written);
    }
    out.asOf = isoDay(fetchedAt);
    out.sourceURL = pricingSource();
    return out;
}

// Money left as shown: a figure below zero (or not a number) is money spent, none left.
double leftOrNothing(double left) {
    return std::isnan(left) || left < 0 ? 0.0 : left;
}

// Drops every failure of the credits request but a cancellation.
std::optional<double> remainingFromCredits(const std::function<JSONValue()> &fetch) {
    try {
        const auto answer = fetch();
        // The figures may sit under "data" or at the top level of the answer; verify reads its
        // record the same way.
        const auto *record = answer["data"] ? answer["data"] : &answer;
        const auto total = number(record, "total_credits");
        const auto usage = number(record, "total_usage");
        if (!total || !usage) {
            return std::nullopt;
        }
        // With 10 in total credits, a usage of 4 leaves 6, while a usage of 12.5 gives -2.5 and is
        // shown as 0.
        return leftOrNothing(*total - *usage);
    } catch (const core::ZorvaError &error) {
        // A cancellation must reach the caller of verify, or a stopped check would be reported as
        // a finished one. Other errors of this type give an absent figure, which means unknown and
        // not zero.
        if (error.errorCase() == core::ZorvaError::Case::cancelled) {
            throw;
        }
        return std::nullopt;
    }
}

} // namespace

// The parse result is dereferenced unchecked, so the literal must stay a valid URL. Being a
// function-local static, it is built on first use and is ready for both pricingSource and the
// constructor's default argument.
const core::URL &OpenRouterProvider::defaultBaseURL() {
    static const core::URL url = *core::URL::parse("https://openrouter.ai/api/v1");
    return url;
}

// The key function is only stored here. listModels, verify and answer each pass it to resolveKey
// when they run, so no key is kept in the adapter.
OpenRouterProvider::OpenRouterProvider(std::shared_ptr<core::HTTPTransport> transport,
                                       KeyFunction apiKey,
                                       std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                       core::URL baseURL)
    : m_http{ProviderKind::openRouter, std::move(transport), std::move(diagnostics)}
    , m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL)) {}

core::HTTPHeaders OpenRouterProvider::headers(const std::optional<std::string> &key) {
    core::HTTPHeaders out;
    out.set("HTTP-Referer", std::string(referer));
    out.set("X-Title", std::string(title));
    out.set("X-OpenRouter-Title", std::string(title));
    // An empty key counts as none, so no "Bearer " header without a token is sent.
    if (key && !key->empty()) {
        out.set("Authorization", "Bearer " + *key);
    }
    return out;
}

// Built once by the lambda and then shared by reference between all answers; the initialization of
// a local static is thread-safe, and the object is const afterwards.
const ChatCompletionsDialect &OpenRouterProvider::dialect() {
    static const ChatCompletionsDialect dialect = [] {
        ChatCompletionsDialect d;
        d.reasoning = ChatCompletionsDialect::Reasoning::object;
        d.replay = ChatCompletionsDialect::Replay::reasoningDetails("openrouter.reasoning_details");
        d.requestsUsage = false;
        d.includesRouting = true;
        d.maxTokensKey = "max_tokens";
        d.seedKey = "seed";
        return d;
    }();
    return dialect;
}

// The same key goes into the headers and into the list of secrets to scrub from errors. The
// nullptr is an empty rewrite function, so rejections are mapped as they come.
JSONValue OpenRouterProvider::get(std::string_view path, const std::optional<std::string> &key,
                                  const std::stop_token &stop) const {
    std::vector<std::string> secrets;
    if (key) {
        secrets.push_back(*key);
    }
    return VendorRequests::fetchJSON(
        m_http, ProviderHTTP::listRequest(m_baseURL.appendingPathComponent(path), headers(key)),
        secrets, nullptr, stop);
}

std::vector<ModelInfo> OpenRouterProvider::listModels(std::stop_token stop) const {
    // The last argument is false because the catalogue can be read without a key; verify and
    // answer pass true.
    const auto key = resolveKey(m_apiKey, ProviderKind::openRouter, false);
    const auto answer = get("models", key, stop);
    const auto *data = answer["data"];
    const auto *entries = data ? data->arrayValue() : nullptr;
    if (!entries) {
        throw core::ZorvaError::decoding("the model list has no data array");
    }
    // Taken once, so that all models of one listing carry the same fetch time in their source and
    // price date.
    const auto fetchedAt = core::now();
    std::vector<ModelInfo> models;
    models.reserve(entries->size());
    for (const auto &entry : *entries) {
        // An entry that modelInfo turns down is skipped without failing the whole list.
        if (auto model = modelInfo(entry, fetchedAt)) {
            models.push_back(ModelListing::bounded(std::move(*model)));
        }
    }
    return models;
}

std::optional<ModelInfo> OpenRouterProvider::modelInfo(const JSONValue &entry,
                                                       core::Date fetchedAt) {
    const auto id = ModelListing::text(&entry, "id");
    if (!id) {
        return std::nullopt;
    }
    const auto *architecture = entry["architecture"];
    // A missing modality list is taken as text and the entry is kept. A list that is present but
    // empty, or that names other outputs only, drops the entry.
    const auto outputs = VendorRequests::strings(member(architecture, "output_modalities"))
                             .value_or(std::vector<std::string>{"text"});
    if (std::find(outputs.begin(), outputs.end(), "text") == outputs.end()) {
        return std::nullopt;
    }
    const auto inputs = VendorRequests::strings(member(architecture, "input_modalities"))
                            .value_or(std::vector<std::string>{});
    // Stays absent when the entry has no parameter array, which differs from an empty set: the
    // model's supportedParameters then says unknown instead of none.
    std::optional<std::set<std::string>> supported;
    if (auto parameters = VendorRequests::strings(entry["supported_parameters"])) {
        supported.emplace(parameters->begin(), parameters->end());
    }

    std::set<Capability> capabilities{Capability::text};
    for (const auto &[modality, capability] :
         {std::pair{"image", Capability::vision}, std::pair{"audio", Capability::audioInput},
          std::pair{"file", Capability::documents}}) {
        if (std::find(inputs.begin(), inputs.end(), modality) != inputs.end()) {
            capabilities.insert(capability);
        }
    }
    if (supported) {
        if (supported->contains("tools")) {
            capabilities.insert(Capability::tools);
        }
        // Either parameter name is enough to mark the model as able to reason.
        if (supported->contains("reasoning") || supported->contains("include_reasoning")) {
            capabilities.insert(Capability::reasoning);
        }
        if (supported->contains("structured_outputs")) {
            capabilities.insert(Capability::structuredOutput);
        }
    }
    // Has to run before capabilities is moved into the result, since pricing may still add prompt
    // caching to it.
    auto prices = pricing(entry["pricing"], fetchedAt, capabilities);

    const auto *topProvider = entry["top_provider"];
    auto contextLength = ModelListing::integer(&entry, "context_length");
    // The entry's own figure wins; the one of its top provider only fills a gap.
    if (!contextLength) {
        contextLength = ModelListing::integer(topProvider, "context_length");
    }
    std::optional<core::Date> createdAt;
    if (const auto seconds = number(&entry, "created")) {
        // The field is read as seconds and the helper takes milliseconds, so 1700000000 becomes
        // 1700000000000.
        createdAt = core::dates::fromMillisecondsSince1970(*seconds * 1000);
    }
    auto vendor = vendorOf(*id);
    auto name = ModelListing::text(&entry, "name");
    return ModelInfo{.ref = core::ModelRef(ProviderKind::openRouter, *id),
                     .displayName = name ? std::move(*name) : *id,
                     .summary = ModelListing::summary(entry["description"]),
                     .contextLength = contextLength,
                     .maxOutputTokens = ModelListing::integer(topProvider, "max_completion_tokens"),
                     .capabilities = std::move(capabilities),
                     .source = core::MetadataSource::providerAPI(fetchedAt),
                     .pricing = std::move(prices),
                     .supportedParameters = std::move(supported),
                     .vendor = std::move(vendor),
                     .createdAt = createdAt};
}

core::ConnectionStatus OpenRouterProvider::verify(std::stop_token stop) const {
    const auto key = resolveKey(m_apiKey, ProviderKind::openRouter, true);
    // A rejected key makes get throw, so the lines below run only after a 2xx answer.
    const auto answer = get("key", key, stop);
    const auto *record = answer["data"] ? answer["data"] : &answer;
    // The key's own limit; spent beyond zero, it is exhausted, as the credits path shows it.
    auto remaining = number(record, "limit_remaining");
    if (remaining) {
        remaining = leftOrNothing(*remaining);
    } else {
        // Reached when the key record holds no usable limit. This second request is optional: if
        // it fails, the key still counts as accepted and the remaining credit is left absent.
        remaining = remainingFromCredits([&] { return get("credits", key, stop); });
    }
    std::string detail = "Key accepted.";
    if (ModelListing::isTrue(record, "is_free_tier")) {
        detail += " Free tier.";
    }
    return core::ConnectionStatus{true, std::move(detail), std::nullopt, remaining, core::now()};
}

void OpenRouterProvider::answer(const core::GenerationRequest &request, SecretBox &secrets,
                                const EventContinuation &continuation,
                                const std::stop_token &stop) const {
    // The dereference relies on resolveKey throwing, not returning an absent key, when its last
    // argument is true.
    const auto key = *resolveKey(m_apiKey, ProviderKind::openRouter, true);
    // Done before the runner starts, so the caller's box holds the key from the first request on.
    secrets.add(key);
    const auto url = m_baseURL.appendingPathComponent("chat/completions");
    const auto requestHeaders = headers(key);
    // The request builder captures url and requestHeaders by reference. Both are locals, so the
    // builder must not be called after this method has returned.
    runChatCompletionsStream(
        m_http, request, dialect(), {key},
        [&](const JSONValue &body) {
            return ProviderHTTP::streamRequest(url, body, requestHeaders);
        },
        continuation, stop);
}

void OpenRouterProvider::stream(const core::GenerationRequest &request, const core::EventSink &sink,
                                std::stop_token stop) const {
    // answer needs a secret box and a continuation, which the callers of stream do not pass;
    // answerInPlace bridges the two signatures.
    answerInPlace(*this, &OpenRouterProvider::answer, request, sink, stop);
}

} // namespace zorva::providers
