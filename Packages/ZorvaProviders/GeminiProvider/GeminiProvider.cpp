/*
 * Lists Gemini's text models, verifies a key and streams answers. Listing walks the pages of the
 * model endpoint, passes each entry through modelInfo and keeps what that accepts; verification is
 * the same walk with the result counted. Streaming goes from stream to answer, which checks the
 * model id, builds the address and hands the encoded body to the shared attempt runner with the
 * hooks for failures, repairs and decoding. Listing and answering each resolve the key anew, and
 * both turn a rejected response into an error through normalize.
 */
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiStreamDecoder.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/JSONMembers.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/SSERunner.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <array>
#include <set>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::ZorvaError;

namespace {

constexpr std::string_view pageSize = "1000";
constexpr std::size_t descriptionCut = 400;

// Fits the Gemini decoder to the interface of the shared event runner. Only the data of an event
// is passed on, so event names play no part. The signature store is the same shared one that
// answer gives to the request encoder.
class GeminiSSEDecoder final : public SSEDecoder {
public:
    explicit GeminiSSEDecoder(std::string modelID)
        : m_decoder(std::move(modelID), ThoughtSignatureStore::shared()) {}
    std::vector<core::StreamEvent> consume(const core::SSEEvent &event) override {
        return m_decoder.consume(event.data);
    }
    bool finished() const override { return m_decoder.finished(); }

private:
    GeminiStreamDecoder m_decoder;
};

// The id is pasted into a URL path by answer, so a character that could alter the address, such as
// a slash, a question mark or a colon, is refused. An empty id is refused too.
bool fitsModelPattern(std::string_view id) {
    if (id.empty())
        return false;
    for (const char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

core::URL GeminiProvider::defaultBaseURL() {
    return *core::URL::parse("https://generativelanguage.googleapis.com/v1beta");
}

GeminiProvider::GeminiProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                               std::shared_ptr<core::DiagnosticsSink> diagnostics,
                               core::URL baseURL)
    : m_http{core::ProviderKind::google, std::move(transport), std::move(diagnostics)}
    , m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL)) {}

bool GeminiProvider::isTextModel(std::string_view modelID) {
    // The size must equal the number of markers: a surplus slot would hold an empty view, which
    // find matches in any id, and no model would count as text.
    static constexpr std::array<std::string_view, 15> markers{
        "tts",          "image",         "banana",      "lyria",     "veo",
        "omni",         "live",          "transcribe",  "embedding", "aqa",
        "computer-use", "deep-research", "antigravity", "robotics",  "genie"};
    const std::string id = core::text::lowercased(modelID);
    // A marker counts anywhere in the id, also inside a longer word, so a short new marker can
    // hide unrelated models. "gemini-2.5-flash-image" is excluded by "image", while
    // "gemini-2.5-pro" contains none and stays.
    for (std::string_view marker : markers)
        if (id.find(marker) != std::string::npos)
            return false;
    return true;
}

std::optional<core::ModelInfo> GeminiProvider::modelInfo(const JSONValue &model,
                                                         core::Date fetchedAt) {
    const std::string *name = members::text(model, "name");
    if (name == nullptr)
        return std::nullopt;
    // An entry must name "generateContent" among its methods; a missing or malformed list leaves
    // this false and the entry is dropped.
    bool generates = false;
    if (const JSONValue *methods = model["supportedGenerationMethods"];
        methods != nullptr && methods->arrayValue() != nullptr)
        for (const JSONValue &method : *methods->arrayValue())
            generates = generates || (method.stringValue() != nullptr &&
                                      *method.stringValue() == "generateContent");
    std::string id = *name;
    // The prefix is seven characters long: "models/gemini-2.5-pro" becomes "gemini-2.5-pro". The
    // bare form is needed for the catalogue lookup, and answer adds the path part again and
    // refuses an id with a slash.
    if (id.starts_with("models/"))
        id.erase(0, 7);
    if (!generates || !isTextModel(id))
        return std::nullopt;

    core::ModelInfo info{.ref = core::ModelRef(core::ProviderKind::google, id),
                         .source = core::MetadataSource::providerAPI(fetchedAt)};
    const std::string *displayName = members::text(model, "displayName");
    info.displayName = displayName != nullptr ? *displayName : id;
    if (const std::string *description = members::text(model, "description"))
        info.summary = std::string(core::text::prefix(*description, descriptionCut));
    info.contextLength = members::integer(model, "inputTokenLimit");
    info.maxOutputTokens = members::integer(model, "outputTokenLimit");
    info.capabilities = {core::Capability::text};
    if (const JSONValue *thinking = model["thinking"];
        thinking != nullptr && thinking->boolValue().value_or(false))
        info.capabilities.insert(core::Capability::reasoning);
    if (const auto row = CuratedCatalog::gemini(id)) {
        // The row's capabilities are added to those read from the entry, so reasoning reported by
        // the service survives a row that lacks it.
        info.capabilities.insert(row->capabilities.begin(), row->capabilities.end());
        info.pricing = CuratedCatalog::pricing(*row);
    }
    // The vendor lists generation methods, not request parameters: leaving the set absent keeps
    // every sampling parameter in negotiation.
    info.supportedParameters = std::nullopt;
    info.vendor = "google";
    return info;
}

std::vector<core::ModelInfo> GeminiProvider::listModels(std::stop_token stop) const {
    // The result is dereferenced unchecked, so this call has to yield a key or throw.
    const std::string key = *resolveKey(m_apiKey, core::ProviderKind::google, true);
    const std::vector<std::string> secrets{key};
    // Taken once before the first page, so all models of one listing carry the same time.
    const core::Date fetchedAt = core::now();
    const core::URL models = m_baseURL.appendingPathComponent("models");

    std::vector<core::ModelInfo> result;
    std::optional<std::string> token;
    std::set<std::string> seenTokens;
    for (int page = 1;; ++page) {
        std::vector<std::pair<std::string, std::string>> query{{"pageSize", std::string(pageSize)}};
        if (token)
            query.emplace_back("pageToken", *token);
        const core::URLRequest request = ProviderHTTP::listRequest(
            models.appendingQueryItems(query), core::HTTPHeaders{{std::string(keyHeader), key}});
        const core::HTTPData answer = m_http.fetch(request, secrets, stop);
        const int status = answer.response.statusCode();
        // A failure on a later page throws away the pages already read, so a caller never takes a
        // list cut short by an error for a complete one.
        if (status < 200 || status > 299)
            throw normalize(ProviderHTTP::Failure::make(answer.response, answer.data))
                .error(secrets, std::nullopt);
        const JSONValue json = ProviderHTTP::document(answer.data);
        const JSONValue *list = json["models"];
        // A missing array is an error, whereas an empty one is a valid page without models.
        if (list == nullptr || list->arrayValue() == nullptr)
            throw ZorvaError::decoding("the model list has no models array");
        for (const JSONValue &entry : *list->arrayValue())
            if (auto info = modelInfo(entry, fetchedAt))
                result.push_back(ModelListing::bounded(std::move(*info)));
        const std::string *next = members::text(json, "nextPageToken");
        // A token seen before would only repeat pages.
        if (next == nullptr || next->empty() || page >= maxListPages ||
            !seenTokens.insert(*next).second)
            return result;
        token = *next;
    }
}

// The status returned here is always a success, because a rejected key or another failed listing
// leaves as an exception from listModels.
core::ConnectionStatus GeminiProvider::verify(std::stop_token stop) const {
    const auto models = listModels(std::move(stop));
    const auto count = static_cast<std::int64_t>(models.size());
    return core::ConnectionStatus{
        true, "Key accepted. " + std::to_string(count) + " text models available.", count,
        std::nullopt, core::now()};
}

void GeminiProvider::answer(const core::GenerationRequest &request, SecretBox &secrets,
                            const EventContinuation &continuation,
                            const std::stop_token &stop) const {
    const std::string key = *resolveKey(m_apiKey, core::ProviderKind::google, true);
    // The key joins the secrets before anything below can fail, so the box already holds it when
    // an error arises.
    secrets.add(key);
    const std::string &modelID = request.model.modelID;
    if (!fitsModelPattern(modelID))
        throw ZorvaError::modelNotFound(modelID);
    std::string base = m_baseURL.string();
    // A base that ends in a slash would otherwise give "//models/" in the address.
    if (base.ends_with('/'))
        base.pop_back();
    const std::optional<core::URL> url =
        core::URL::parse(base + "/models/" + modelID + ":streamGenerateContent?alt=sse");
    if (!url)
        throw ZorvaError::modelNotFound(modelID);

    // The lambdas capture the address, the key and the model id by reference, which is valid
    // because the attempts are run before this method returns. They must not be stored beyond it.
    SSEAttempts attempts;
    attempts.request = [&](const JSONValue::Object &body) {
        return ProviderHTTP::streamRequest(*url, JSONValue(body),
                                           core::HTTPHeaders{{std::string(keyHeader), key}});
    };
    attempts.normalize = &GeminiProvider::normalize;
    attempts.adjust = &GeminiProvider::adjust;
    // Each call makes a new decoder, so nothing decoded in a failed attempt carries over into the
    // next.
    attempts.decoder = [&] { return std::make_unique<GeminiSSEDecoder>(modelID); };
    runSSEAttempts(m_http, modelID, body(request, ThoughtSignatureStore::shared()), attempts, {key},
                   continuation, stop);
}

void GeminiProvider::stream(const core::GenerationRequest &request, const core::EventSink &sink,
                            std::stop_token stop) const {
    answerInPlace(*this, &GeminiProvider::answer, request, sink, stop);
}

} // namespace zorva::providers
