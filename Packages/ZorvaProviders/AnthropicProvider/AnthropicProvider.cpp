/*
 * Lists Anthropic's models, checks a key and streams answers over HTTP. Listing and answering each
 * resolve the key anew on every call and pass it on as a secret to the code that does the HTTP
 * work. A listing follows a cursor from page to page and turns the entries into model
 * descriptions. An answer hands a request builder, a body adjuster and a decoder factory to
 * runSSEAttempts, which drives them.
 */
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicStreamDecoder.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/JSONMembers.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/SSERunner.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <set>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::ZorvaError;

namespace {

// Page size as query text. With maxListPages at 20, a listing asks for at most 20 x 1000 = 20,000
// entries.
constexpr std::string_view pageLimit = "1000";

// Fits AnthropicStreamDecoder to the SSEDecoder interface that the shared attempt runner works
// with; the decoding state lives in the wrapped decoder.
class AnthropicSSEDecoder final : public SSEDecoder {
public:
    explicit AnthropicSSEDecoder(std::string modelID)
        : m_decoder(std::move(modelID)) {}
    std::vector<core::StreamEvent> consume(const core::SSEEvent &event) override {
        return m_decoder.consume(event);
    }
    bool finished() const override { return m_decoder.finished(); }

private:
    AnthropicStreamDecoder m_decoder;
};

// Accepts only a JSON number with a whole value. The kind check turns away text such as "4096",
// and the comparison turns away 4096.5, whose integer reading cannot equal it.
std::optional<std::int64_t> integerMember(const JSONValue &value, std::string_view key) {
    const JSONValue *member = value[key];
    if (member == nullptr || member->kind() != JSONValue::Kind::number)
        return std::nullopt;
    const auto number = member->doubleValue();
    const auto integer = member->intValue();
    if (!number || !integer || static_cast<double>(*integer) != *number)
        return std::nullopt;
    return integer;
}

// Follows capabilities, then the named capability, then its supported flag, as in {"capabilities":
// {"thinking": {"supported": true}}}. A missing step or a flag that is not a boolean counts as
// unsupported.
bool supports(const JSONValue &model, std::string_view capability) {
    const JSONValue *capabilities = model["capabilities"];
    const JSONValue *entry = capabilities != nullptr ? (*capabilities)[capability] : nullptr;
    const JSONValue *supported = entry != nullptr ? (*entry)["supported"] : nullptr;
    return supported != nullptr && supported->boolValue().value_or(false);
}

// An internet date-time without fractional seconds; any other text reads as absent.
std::optional<core::Date> createdAt(const JSONValue &model) {
    const std::string *text = members::text(model, "created_at");
    if (text == nullptr || text->find('.') != std::string::npos)
        return std::nullopt;
    return core::dates::parseISO8601(*text);
}

core::HTTPHeaders baseHeaders(const std::string &key) {
    return core::HTTPHeaders{{"x-api-key", key},
                             {"anthropic-version", std::string(AnthropicProvider::apiVersion)}};
}

} // namespace

core::URL AnthropicProvider::defaultBaseURL() {
    return *core::URL::parse("https://api.anthropic.com/v1");
}

AnthropicProvider::AnthropicProvider(std::shared_ptr<core::HTTPTransport> transport,
                                     KeyFunction apiKey,
                                     std::shared_ptr<core::DiagnosticsSink> diagnostics,
                                     core::URL baseURL)
    : m_http{core::ProviderKind::anthropic, std::move(transport), std::move(diagnostics)}
    , m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL)) {}

// Builds a description from one entry of the model list, or nothing when the entry has no id. A
// model the curated catalog knows starts from its curated description; another is described from
// the entry alone.
std::optional<core::ModelInfo> AnthropicProvider::modelInfo(const JSONValue &model,
                                                            core::Date fetchedAt) {
    const std::string *id = members::text(model, "id");
    if (id == nullptr)
        return std::nullopt;
    const core::ModelRef ref(core::ProviderKind::anthropic, *id);
    const std::optional<core::Date> created = createdAt(model);
    const std::string *name = members::text(model, "display_name");
    const auto contextLength = integerMember(model, "max_input_tokens");
    const auto maxTokens = integerMember(model, "max_tokens");

    // Values the API reports win over curated ones, and a missing one leaves the curated value in
    // place. An entry with max_tokens but no max_input_tokens changes maxOutputTokens and keeps
    // the curated contextLength. The entry's capability flags are not consulted on this path.
    if (auto info = CuratedCatalog::info(ref)) {
        if (name != nullptr)
            info->displayName = *name;
        if (contextLength)
            info->contextLength = contextLength;
        if (maxTokens)
            info->maxOutputTokens = maxTokens;
        // Set without a check, unlike the fields above, so an entry without a readable date clears
        // the date.
        info->createdAt = created;
        return info;
    }
    core::ModelInfo info{.ref = ref, .source = core::MetadataSource::providerAPI(fetchedAt)};
    info.displayName = name != nullptr ? *name : *id;
    info.contextLength = contextLength;
    info.maxOutputTokens = maxTokens;
    // Text is assumed for a model outside the catalog; each further capability needs an explicit
    // flag in the entry.
    info.capabilities = {core::Capability::text};
    if (supports(model, "image_input"))
        info.capabilities.insert(core::Capability::vision);
    if (supports(model, "pdf_input"))
        info.capabilities.insert(core::Capability::documents);
    if (supports(model, "structured_outputs"))
        info.capabilities.insert(core::Capability::structuredOutput);
    if (supports(model, "thinking"))
        info.capabilities.insert(core::Capability::reasoning);
    info.vendor = "anthropic";
    info.createdAt = created;
    return info;
}

std::vector<core::ModelInfo> AnthropicProvider::listModels(std::stop_token stop) const {
    const std::string key = *resolveKey(m_apiKey, core::ProviderKind::anthropic, true);
    const std::vector<std::string> secrets{key};
    // Taken once before the first page, so models from different pages carry the same fetch time.
    const core::Date fetchedAt = core::now();
    const core::URL models = m_baseURL.appendingPathComponent("models");

    std::vector<core::ModelInfo> result;
    std::optional<std::string> after;
    std::set<std::string> seen;
    // The first request has no after_id; each later one sends the last_id of the page before. The
    // loop ends when has_more is not true, last_id is missing, the page limit is reached or a
    // cursor comes back a second time. In these cases the models gathered so far are returned as a
    // normal result.
    for (int page = 1;; ++page) {
        std::vector<std::pair<std::string, std::string>> query{{"limit", std::string(pageLimit)}};
        if (after)
            query.emplace_back("after_id", *after);
        const core::HTTPData answer = m_http.fetch(
            ProviderHTTP::listRequest(models.appendingQueryItems(query), baseHeaders(key)), secrets,
            stop);
        const int status = answer.response.statusCode();
        // A failure on a later page throws too, which drops the models of the earlier pages
        // instead of returning a partial list.
        if (status < 200 || status > 299)
            throw ProviderHTTP::Failure::make(answer.response, answer.data)
                .error(secrets, std::nullopt);
        const JSONValue json = ProviderHTTP::document(answer.data);
        const JSONValue *data = json["data"];
        if (data == nullptr || data->arrayValue() == nullptr)
            throw ZorvaError::decoding("the model list has no data array");
        // Entries without an id are skipped and do not fail the listing.
        for (const JSONValue &entry : *data->arrayValue())
            if (auto info = modelInfo(entry, fetchedAt))
                result.push_back(ModelListing::bounded(std::move(*info)));
        const JSONValue *more = json["has_more"];
        const std::string *last = members::text(json, "last_id");
        // A cursor seen before would only repeat pages.
        if (more == nullptr || !more->boolValue().value_or(false) || last == nullptr ||
            page >= maxListPages || !seen.insert(*last).second)
            return result;
        after = *last;
    }
}

// Uses a full listing as the check, so an error from listModels reaches the caller as an exception
// and not as a negative status. The count covers the models kept, so 12 of them give "Key
// accepted. 12 models available."
core::ConnectionStatus AnthropicProvider::verify(std::stop_token stop) const {
    const auto models = listModels(std::move(stop));
    const auto count = static_cast<std::int64_t>(models.size());
    return core::ConnectionStatus{true,
                                  "Key accepted. " + std::to_string(count) + " models available.",
                                  count, std::nullopt, core::now()};
}

void AnthropicProvider::answer(const core::GenerationRequest &request, SecretBox &secrets,
                               const EventContinuation &continuation,
                               const std::stop_token &stop) const {
    const std::string key = *resolveKey(m_apiKey, core::ProviderKind::anthropic, true);
    // Added before the request is built, so the caller's box already holds the key if a later step
    // throws.
    secrets.add(key);
    const core::URL messages = m_baseURL.appendingPathComponent("messages");
    const std::string &modelID = request.model.modelID;

    SSEAttempts attempts;
    // The lambdas capture locals by reference, which holds because runSSEAttempts is called while
    // those locals are alive. The beta header is worked out from the body passed in, not from the
    // original request, because adjust may have changed the body before a resend.
    attempts.request = [&](const JSONValue::Object &body) {
        core::HTTPHeaders headers = baseHeaders(key);
        const auto thinking = body.find("thinking");
        if (thinking != body.end() && thinking->second[blockBindingKey] != nullptr)
            headers.set("anthropic-beta", std::string(bindingBeta));
        return ProviderHTTP::streamRequest(messages, JSONValue(body), headers);
    };
    attempts.adjust = &AnthropicProvider::adjust;
    // A factory rather than one decoder, so each call starts with fresh decoding state.
    attempts.decoder = [&] { return std::make_unique<AnthropicSSEDecoder>(modelID); };
    runSSEAttempts(m_http, modelID, body(request), attempts, {key}, continuation, stop);
}

void AnthropicProvider::stream(const core::GenerationRequest &request, const core::EventSink &sink,
                               std::stop_token stop) const {
    // Hands over answer as a member pointer; answerInPlace supplies the secret box and the
    // continuation that answer needs.
    answerInPlace(*this, &AnthropicProvider::answer, request, sink, stop);
}

} // namespace zorva::providers
