/*
 * Talks to services with a Chat Completions interface that take a bearer key: it lists their
 * models and streams answers, leaving service differences to the dialect. The key is resolved for
 * each listing or answer rather than held, and is handed on as a secret next to the calls that use
 * it. The EffortFallback functions work on a refused request: they read the accepted effort levels
 * out of the error message and put the nearest one in the body, or take the setting out.
 */
#include "ZorvaProviders/KeyedChatCompletions/KeyedChatCompletions.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsRunner.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <array>
#include <memory>

namespace zorva::providers {

KeyedChatCompletions::KeyedChatCompletions(core::ProviderKind kind, ProviderHTTP http,
                                           KeyFunction apiKey, core::URL baseURL,
                                           ChatCompletionsDialect dialect)
    : m_kind(kind)
    , m_http(std::move(http))
    , m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL))
    , m_dialect(std::move(dialect)) {}

// Without a key the request has no Authorization header and the list of secrets is empty. Any
// status outside 200 to 299 throws, after the dialect has normalised the failure, so callers only
// see a parsed document.
core::JSONValue KeyedChatCompletions::get(const core::URL &url,
                                          const std::optional<std::string> &key,
                                          const std::stop_token &stop) const {
    core::HTTPHeaders headers;
    std::vector<std::string> secrets;
    if (key) {
        headers.set("Authorization", "Bearer " + *key);
        secrets.push_back(*key);
    }
    const auto answer = m_http.fetch(ProviderHTTP::listRequest(url, headers), secrets, stop);
    const auto status = answer.response.statusCode();
    if (status < 200 || status > 299) {
        const auto failure = ProviderHTTP::Failure::make(answer.response, answer.data);
        throw m_dialect.normalized(failure).error(secrets, std::nullopt);
    }
    return ProviderHTTP::document(answer.data);
}

std::vector<core::JSONValue>
KeyedChatCompletions::modelEntries(const std::optional<std::string> &key,
                                   const std::stop_token &stop) const {
    auto document = get(m_baseURL.appendingPathComponent("models"), key, stop);
    // Accepts both {"data": [...]} and a bare array. An empty array is a valid, empty list; only a
    // document with neither shape throws.
    if (const auto *data = document["data"]; data != nullptr && data->arrayValue() != nullptr) {
        return *data->arrayValue();
    }
    if (const auto *array = document.arrayValue()) {
        return *array;
    }
    throw core::ZorvaError::decoding("the model list has no data array");
}

std::vector<core::ModelInfo> KeyedChatCompletions::listModels(const EntryReader &reader,
                                                              bool keyRequired,
                                                              const std::stop_token &stop) const {
    const auto key = resolveKey(m_apiKey, m_kind, keyRequired);
    // Taken once before the request, so all models of one listing carry the same time.
    const auto fetchedAt = core::now();
    std::vector<core::ModelInfo> models;
    for (const auto &entry : modelEntries(key, stop)) {
        // The reader decides what counts as a model: an entry for which it returns nothing is
        // skipped without an error.
        if (auto info = reader(entry, fetchedAt)) {
            models.push_back(ModelListing::bounded(std::move(*info)));
        }
    }
    return models;
}

void KeyedChatCompletions::answer(const core::GenerationRequest &request, SecretBox &secrets,
                                  const EventContinuation &continuation,
                                  const std::stop_token &stop) const {
    const auto key = *resolveKey(m_apiKey, m_kind, true);
    // Added before the stream starts, so the caller's box already holds the key if the run throws.
    secrets.add(key);
    const auto url = m_baseURL.appendingPathComponent("chat/completions");
    const core::HTTPHeaders headers{{"Authorization", "Bearer " + key}};
    runChatCompletionsStream(
        m_http, request, m_dialect, {key},
        [&](const core::JSONValue &body) {
            return ProviderHTTP::streamRequest(url, body, headers);
        },
        continuation, stop);
}

void KeyedChatCompletions::stream(const core::GenerationRequest &request,
                                  const core::EventSink &sink, const std::stop_token &stop) const {
    answerInPlace(*this, &KeyedChatCompletions::answer, request, sink, stop);
}

namespace EffortFallback {
namespace {

// Ordered from least to most effort. The index is the rank that nearest measures distances with,
// so a new level must go in at its proper place.
constexpr std::array<std::string_view, 7> scale{"none", "minimal", "low", "medium",
                                                "high", "xhigh",   "max"};

std::optional<std::size_t> rank(std::string_view level) {
    for (std::size_t i = 0; i < scale.size(); ++i) {
        if (scale[i] == level) {
            return i;
        }
    }
    return std::nullopt;
}

// Knows lowercase letters only, so text must be lowercased before it reaches mentions.
bool isLetter(char c) {
    return c >= 'a' && c <= 'z';
}

// The level occurs as a whole word of letters.
bool mentions(std::string_view text, std::string_view level) {
    // Looks at the characters on both sides of each hit, so "high" is not found inside "xhigh",
    // and goes on searching in case it also stands alone further on.
    for (auto at = text.find(level); at != text.npos; at = text.find(level, at + 1)) {
        const auto end = at + level.size();
        if ((at == 0 || !isLetter(text[at - 1])) && (end == text.size() || !isLetter(text[end]))) {
            return true;
        }
    }
    return false;
}

} // namespace

// Reads only what follows the marker that ends first, so a refused value quoted before it is not
// taken as accepted. From "'max' is invalid, must be one of high, low" come "low" and "high", in
// scale order. Without a marker the result is empty.
std::vector<std::string> allowed(std::string_view message) {
    const auto lowered = core::text::lowercased(message);
    static constexpr std::array<std::string_view, 4> markers{"must be one of", "supported values",
                                                             "expected one of", "valid values"};
    std::optional<std::size_t> tailStart;
    for (const auto marker : markers) {
        if (const auto at = lowered.find(marker); at != std::string::npos) {
            const auto end = at + marker.size();
            if (!tailStart || end < *tailStart) {
                tailStart = end;
            }
        }
    }
    if (!tailStart) {
        return {};
    }
    const std::string_view tail = std::string_view(lowered).substr(*tailStart);
    std::vector<std::string> levels;
    for (const auto level : scale) {
        if (mentions(tail, level)) {
            levels.emplace_back(level);
        }
    }
    return levels;
}

// Picks the level with the smallest rank distance, and the higher one on a tie: for "medium" (3)
// with "low" (2) and "high" (4) both are one step away, so "high" wins. Returns nothing if the
// requested level is not on the scale or no other level is left.
std::optional<std::string> nearest(std::string_view requested,
                                   const std::vector<std::string> &allowedLevels) {
    const auto wanted = core::text::lowercased(requested);
    const auto wantedRank = rank(wanted);
    if (!wantedRank) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    std::size_t bestRank = 0;
    for (const auto &level : allowedLevels) {
        const auto levelRank = rank(level);
        // The requested level was just refused, so choosing it again would change nothing.
        if (level == wanted || !levelRank) {
            continue;
        }
        const auto distance =
            *levelRank > *wantedRank ? *levelRank - *wantedRank : *wantedRank - *levelRank;
        if (!best || distance < bestDistance ||
            (distance == bestDistance && *levelRank > bestRank)) {
            best = level;
            bestDistance = distance;
            bestRank = *levelRank;
        }
    }
    return best;
}

// Acts only on a 400 or 422 that names the effort setting, and only if the body has it as a
// string. It returns true exactly when the body was changed.
bool adjust(const ProviderHTTP::Failure &failure, core::JSONValue &body) {
    if (failure.status != 400 && failure.status != 422) {
        return false;
    }
    const auto *effort = body["reasoning_effort"];
    if (effort == nullptr || effort->stringValue() == nullptr) {
        return false;
    }
    const auto message = core::text::lowercased(failure.body.message.value_or(""));
    if (message.find("reasoning_effort") == std::string::npos &&
        message.find("reasoning effort") == std::string::npos) {
        return false;
    }
    // If the message lists no usable level, the setting is removed and the service's default
    // applies. Otherwise "xhigh" refused with "low, medium, high" becomes "high".
    if (auto level = nearest(*effort->stringValue(), allowed(message))) {
        body.set("reasoning_effort", std::move(*level));
    } else {
        (void)body.remove("reasoning_effort");
    }
    return true;
}

} // namespace EffortFallback

// Gives the first non-empty piece between slashes, but only if there are at least two:
// "owner/name" gives "owner", while "name" and "name/" give nothing.
std::optional<std::string> modelOwner(std::string_view modelID) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // The bound includes the size itself because a trailing slash leaves from there; substr then
    // yields an empty piece, which is skipped.
    while (from <= modelID.size()) {
        const auto slash = modelID.find('/', from);
        const auto piece =
            modelID.substr(from, slash == modelID.npos ? modelID.npos : slash - from);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (slash == modelID.npos) {
            break;
        }
        from = slash + 1;
    }
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    return std::string(pieces.front());
}

} // namespace zorva::providers
