#include "ZorvaCore/Errors/ZorvaError.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace zorva::core {
namespace {

// The longest wait a rate-limit message names: one day.
constexpr double maxRetryWait = 86400;

// A detail that ends a message closes its sentence: a full stop unless it ends with one of its
// own (before any closing quotes or brackets), or with a question or exclamation mark.
std::string closingSentence(std::string text) {
    std::size_t end = text.size();
    const auto endsWith = [&](std::string_view tail) {
        return end >= tail.size() &&
               std::string_view(text).substr(end - tail.size(), tail.size()) == tail;
    };
    for (bool closer = true; closer;) {
        closer = false;
        for (const std::string_view mark : {"\"", "'", ")", "]", "\u201D", "\u2019"}) {
            if (endsWith(mark)) {
                end -= mark.size();
                closer = true;
                break;
            }
        }
    }
    for (const std::string_view stop : {".", "!", "?", "\u2026"}) {
        if (endsWith(stop)) {
            return text;
        }
    }
    if (text.empty()) {
        return text;
    }
    return text + ".";
}

} // namespace

ZorvaError ZorvaError::missingCredential(ProviderKind provider) {
    ZorvaError error(Case::missingCredential);
    error.m_provider = provider;
    return finished(std::move(error));
}

#define ZORVA_OPTIONAL_TEXT_CASE(name)                                                             \
    ZorvaError ZorvaError::name(std::optional<std::string> message) {                              \
        ZorvaError error(Case::name);                                                              \
        error.m_text = std::move(message);                                                         \
        return finished(std::move(error));                                                         \
    }
#define ZORVA_TEXT_CASE(name)                                                                      \
    ZorvaError ZorvaError::name(std::string text) {                                                \
        ZorvaError error(Case::name);                                                              \
        error.m_text = std::move(text);                                                            \
        return finished(std::move(error));                                                         \
    }

ZORVA_OPTIONAL_TEXT_CASE(unauthorized)
ZORVA_OPTIONAL_TEXT_CASE(forbidden)
ZORVA_OPTIONAL_TEXT_CASE(quotaExceeded)
ZORVA_OPTIONAL_TEXT_CASE(contextTooLong)
ZORVA_OPTIONAL_TEXT_CASE(contentFiltered)
ZORVA_OPTIONAL_TEXT_CASE(overloaded)
ZORVA_TEXT_CASE(modelNotFound)
ZORVA_TEXT_CASE(invalidRequest)
ZORVA_TEXT_CASE(network)
ZORVA_TEXT_CASE(insecureEndpoint)
ZORVA_TEXT_CASE(decoding)
ZORVA_TEXT_CASE(protocolViolation)
ZORVA_TEXT_CASE(unsupported)
ZORVA_TEXT_CASE(local)
ZORVA_TEXT_CASE(internalFailure)

#undef ZORVA_OPTIONAL_TEXT_CASE
#undef ZORVA_TEXT_CASE

ZorvaError ZorvaError::rateLimited(std::optional<double> retryAfter,
                                   std::optional<std::string> message) {
    ZorvaError error(Case::rateLimited);
    error.m_retryAfter = retryAfter;
    error.m_text = std::move(message);
    return finished(std::move(error));
}

ZorvaError ZorvaError::server(std::int64_t status, std::optional<std::string> message) {
    ZorvaError error(Case::server);
    error.m_status = status;
    error.m_text = std::move(message);
    return finished(std::move(error));
}

ZorvaError ZorvaError::timeout() {
    return finished(ZorvaError(Case::timeout));
}

ZorvaError ZorvaError::cancelled() {
    return finished(ZorvaError(Case::cancelled));
}

ZorvaError ZorvaError::finished(ZorvaError error) {
    error.m_message = error.composeMessage();
    return error;
}

std::string ZorvaError::title() const {
    switch (m_case) {
    case Case::missingCredential:
        return "No API key";
    case Case::unauthorized:
        return "Key rejected";
    case Case::forbidden:
        return "Not allowed";
    case Case::rateLimited:
        return "Rate limited";
    case Case::quotaExceeded:
        return "Out of credit";
    case Case::modelNotFound:
        return "Model unavailable";
    case Case::contextTooLong:
        return "Conversation too long";
    case Case::contentFiltered:
        return "Blocked by the provider";
    case Case::invalidRequest:
        return "Request rejected";
    case Case::overloaded:
        return "Provider overloaded";
    case Case::server:
        return "Provider error";
    case Case::network:
        return "Network problem";
    case Case::timeout:
        return "Timed out";
    case Case::insecureEndpoint:
        return "Insecure endpoint";
    case Case::decoding:
    case Case::protocolViolation:
        return "Unexpected response";
    case Case::unsupported:
        return "Not supported";
    case Case::local:
        return "On-device model";
    case Case::internalFailure:
        return "Something went wrong";
    case Case::cancelled:
        return "Stopped";
    }
    return "Something went wrong";
}

std::string ZorvaError::composeMessage() const {
    const auto textOr = [this](std::string_view fallback) {
        return m_text ? *m_text : std::string(fallback);
    };
    const std::string text = m_text.value_or(std::string());
    switch (m_case) {
    case Case::missingCredential:
        return "Add your " + std::string(displayName(m_provider.value_or(ProviderKind::custom))) +
               " API key in Models to use this model.";
    case Case::unauthorized:
        return textOr("The provider rejected this API key. Check it or replace it.");
    case Case::forbidden:
        return textOr("This key is not allowed to use that model or feature.");
    case Case::rateLimited:
        if (m_retryAfter && std::isfinite(*m_retryAfter) && *m_retryAfter > 0) {
            const auto seconds =
                static_cast<std::int64_t>(std::ceil(std::min(*m_retryAfter, maxRetryWait)));
            return "The provider is rate limiting this key. Try again in " +
                   numbers::decimal(seconds) + " s.";
        }
        return textOr("The provider is rate limiting this key. Try again shortly.");
    case Case::quotaExceeded:
        return textOr("This account has no remaining credit or quota.");
    case Case::modelNotFound:
        return "The provider does not offer \u201C" + text + "\u201D to this key.";
    case Case::contextTooLong:
        return textOr("The conversation no longer fits in this model's context window. Shorten it "
                      "or lower the context budget.");
    case Case::contentFiltered:
        return textOr("The provider declined to answer this request.");
    case Case::overloaded:
        return textOr("The provider is overloaded right now. Try again in a moment.");
    case Case::server:
        return textOr("The provider returned an error (HTTP " + numbers::decimal(m_status) + ").");
    case Case::timeout:
        return "The provider took too long to answer.";
    case Case::decoding:
        return "The response could not be read: " + closingSentence(text);
    case Case::protocolViolation:
        return "The response stream was malformed: " + closingSentence(text);
    case Case::cancelled:
        return "Generation was stopped.";
    case Case::invalidRequest:
    case Case::network:
    case Case::insecureEndpoint:
    case Case::unsupported:
    case Case::local:
    case Case::internalFailure:
        return text;
    }
    return text;
}

bool ZorvaError::isTransient() const noexcept {
    switch (m_case) {
    case Case::rateLimited:
    case Case::overloaded:
    case Case::network:
    case Case::timeout:
        return true;
    case Case::server:
        return m_status >= 500;
    default:
        return false;
    }
}

bool ZorvaError::isSafeToRetryAutomatically() const noexcept {
    // A request that timed out may still be running at the provider: not retried by itself.
    return m_case != Case::timeout && isTransient();
}

namespace {

constexpr std::size_t wrappedTextLimit = 300;
constexpr std::size_t providerMessageLimit = 4000;
constexpr std::size_t providerDetailLimit = 400;

constexpr std::string_view unknownFailure = "An unexpected failure occurred.";

// A foreign text kept in an error: redacted, cut, and redacted again, since the cut can leave a
// fragment that reads differently to the rules. No credential survives across the cut.
std::string foreignText(std::string_view text, std::size_t limit) {
    const std::string redacted = Redactor::redact(text);
    return Redactor::redact(text::prefix(redacted, limit));
}

bool isASCIISpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A provider's message: its head redacted, then cut.
std::string providerDetail(std::string_view message) {
    const std::string_view head = text::prefix(message, providerMessageLimit);
    std::string redacted = Redactor::redact(head);
    if (head.size() < message.size() && text::characterCount(redacted) <= providerDetailLimit) {
        // The end of the head would show, and the cut may have split a credential so that the
        // rules no longer see it: drop the last word.
        std::size_t end = redacted.size();
        while (end > 0 && !isASCIISpace(redacted[end - 1])) {
            --end;
        }
        redacted.resize(end);
    }
    return std::string(text::prefix(redacted, providerDetailLimit));
}

std::string decodingContext(const DecodingError &failure) {
    switch (failure.kind()) {
    case DecodingError::Kind::typeMismatch:
    case DecodingError::Kind::valueNotFound:
    case DecodingError::Kind::keyNotFound:
    case DecodingError::Kind::dataCorrupted:
        return failure.debugDescription();
    }
    return "unreadable data";
}

ZorvaError fromURLError(const URLError &failure) {
    using Code = URLError::Code;
    switch (failure.code()) {
    case Code::cancelled:
        return ZorvaError::cancelled();
    case Code::timedOut:
        return ZorvaError::timeout();
    case Code::notConnectedToInternet:
    case Code::dataNotAllowed:
        return ZorvaError::network("This device is offline.");
    case Code::networkConnectionLost:
        return ZorvaError::network("The connection was lost while the answer was arriving.");
    case Code::cannotFindHost:
    case Code::cannotConnectToHost:
    case Code::dnsLookupFailed:
        return ZorvaError::network("The server could not be reached.");
    case Code::secureConnectionFailed:
    case Code::serverCertificateUntrusted:
    case Code::serverCertificateHasBadDate:
    case Code::serverCertificateNotYetValid:
    case Code::serverCertificateHasUnknownRoot:
    case Code::clientCertificateRejected:
        return ZorvaError::network("A secure connection to the server could not be established.");
    case Code::appTransportSecurityRequiresSecureConnection:
        return ZorvaError::insecureEndpoint(std::string(DeviceName::system) +
                                            " blocked this plain-HTTP connection.");
    default:
        // Built by the transport, possibly from library text that names a URL.
        return ZorvaError::network(Redactor::redact(failure.localizedDescription()));
    }
}

constexpr std::array<std::string_view, 20> caseNames{
    "missingCredential", "unauthorized",     "forbidden",
    "rateLimited",       "quotaExceeded",    "modelNotFound",
    "contextTooLong",    "contentFiltered",  "invalidRequest",
    "overloaded",        "server",           "network",
    "timeout",           "insecureEndpoint", "decoding",
    "protocolViolation", "unsupported",      "local",
    "internalFailure",   "cancelled",
};

std::string_view caseName(ZorvaError::Case errorCase) {
    return caseNames[static_cast<std::size_t>(errorCase)];
}

} // namespace

ZorvaError ZorvaError::wrap(const std::exception &failure) noexcept {
    try {
        if (const auto *error = dynamic_cast<const ZorvaError *>(&failure)) {
            return *error;
        }
        if (dynamic_cast<const CancellationError *>(&failure) != nullptr) {
            return cancelled();
        }
        if (const auto *urlError = dynamic_cast<const URLError *>(&failure)) {
            return fromURLError(*urlError);
        }
        if (const auto *decodingError = dynamic_cast<const DecodingError *>(&failure)) {
            return decoding(foreignText(decodingContext(*decodingError), wrappedTextLimit));
        }
        const char *description = failure.what();
        if (description == nullptr || *description == '\0') {
            return internalFailure(std::string(unknownFailure));
        }
        return internalFailure(foreignText(description, wrappedTextLimit));
    } catch (...) {
        return internalFailure(std::string(unknownFailure));
    }
}

namespace {

// The failure behind `failure` through `convert`; `unknown` for none or a non-exception.
template <class Convert, class Unknown>
ZorvaError fromFailure(const std::exception_ptr &failure, Convert convert,
                       Unknown unknown) noexcept {
    if (!failure) {
        return unknown();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return convert(error);
    } catch (...) {
        return unknown();
    }
}

} // namespace

ZorvaError ZorvaError::wrap(const std::exception_ptr &failure) noexcept {
    return fromFailure(
        failure, [](const std::exception &error) { return wrap(error); },
        [] { return internalFailure(std::string(unknownFailure)); });
}

ZorvaError ZorvaError::wrapLocal(const std::exception &failure) noexcept {
    try {
        if (const auto *error = dynamic_cast<const ZorvaError *>(&failure)) {
            return *error;
        }
        if (dynamic_cast<const CancellationError *>(&failure) != nullptr) {
            return cancelled();
        }
        if (const auto *localized = dynamic_cast<const LocalizedError *>(&failure)) {
            if (auto description = localized->errorDescription()) {
                return local(std::move(*description));
            }
        }
        const char *description = failure.what();
        return local(description == nullptr ? std::string() : std::string(description));
    } catch (...) {
        return internalFailure(std::string(unknownFailure));
    }
}

ZorvaError ZorvaError::wrapLocal(const std::exception_ptr &failure) noexcept {
    return fromFailure(
        failure, [](const std::exception &error) { return wrapLocal(error); },
        [] { return local(std::string(unknownFailure)); });
}

JSONValue ZorvaError::toJSON(const CodingOptions &options) const {
    CodingWriter payload(options);
    switch (m_case) {
    case Case::missingCredential:
        payload.set("_0", m_provider.value_or(ProviderKind::custom));
        break;
    case Case::unauthorized:
    case Case::forbidden:
    case Case::quotaExceeded:
    case Case::contextTooLong:
    case Case::contentFiltered:
    case Case::overloaded:
        payload.set("_0", m_text);
        break;
    case Case::modelNotFound:
    case Case::invalidRequest:
    case Case::network:
    case Case::insecureEndpoint:
    case Case::decoding:
    case Case::protocolViolation:
    case Case::unsupported:
    case Case::local:
    case Case::internalFailure:
        payload.set("_0", m_text.value_or(std::string()));
        break;
    case Case::rateLimited:
        // JSON has no infinity; such a wait is left out rather than written as null.
        if (m_retryAfter && std::isfinite(*m_retryAfter)) {
            payload.set("retryAfter", *m_retryAfter);
        }
        payload.set("message", m_text);
        break;
    case Case::server:
        payload.set("status", m_status);
        payload.set("message", m_text);
        break;
    case Case::timeout:
    case Case::cancelled:
        break;
    }
    return singleCaseObject(caseName(m_case), payload.finish());
}

ZorvaError ZorvaError::redacted() const {
    if (!m_text) {
        return *this;
    }
    std::string masked = Redactor::redact(*m_text);
    if (masked == *m_text) {
        return *this;
    }
    ZorvaError copy = *this;
    copy.m_text = std::move(masked);
    return finished(std::move(copy));
}

ZorvaError ZorvaError::fromJSON(const JSONValue &json, const CodingOptions &options) {
    return decoded(json, options).redacted();
}

ZorvaError ZorvaError::decoded(const JSONValue &json, const CodingOptions &options) {
    const CodingReader reader(json, options);
    const auto [name, payload] = reader.singleCase(caseNames);
    const auto index = static_cast<std::size_t>(
        std::find(caseNames.begin(), caseNames.end(), name) - caseNames.begin());
    const auto optionalText = [&payload = payload] { return payload.optional<std::string>("_0"); };
    const auto requiredText = [&payload = payload] { return payload.required<std::string>("_0"); };
    switch (static_cast<Case>(index)) {
    case Case::missingCredential:
        return missingCredential(payload.required<ProviderKind>("_0"));
    case Case::unauthorized:
        return unauthorized(optionalText());
    case Case::forbidden:
        return forbidden(optionalText());
    case Case::rateLimited:
        return rateLimited(payload.optional<double>("retryAfter"),
                           payload.optional<std::string>("message"));
    case Case::quotaExceeded:
        return quotaExceeded(optionalText());
    case Case::modelNotFound:
        return modelNotFound(requiredText());
    case Case::contextTooLong:
        return contextTooLong(optionalText());
    case Case::contentFiltered:
        return contentFiltered(optionalText());
    case Case::invalidRequest:
        return invalidRequest(requiredText());
    case Case::overloaded:
        return overloaded(optionalText());
    case Case::server:
        return server(payload.required<std::int64_t>("status"),
                      payload.optional<std::string>("message"));
    case Case::network:
        return network(requiredText());
    case Case::timeout:
        return timeout();
    case Case::insecureEndpoint:
        return insecureEndpoint(requiredText());
    case Case::decoding:
        return decoding(requiredText());
    case Case::protocolViolation:
        return protocolViolation(requiredText());
    case Case::unsupported:
        return unsupported(requiredText());
    case Case::local:
        return local(requiredText());
    case Case::internalFailure:
        return internalFailure(requiredText());
    case Case::cancelled:
        return cancelled();
    }
    throw DecodingError::dataCorrupted(reader.path(), std::string(invalidCaseKeyCount));
}

ZorvaError mapHTTPError(std::int64_t status, const std::optional<std::string> &code,
                        const std::optional<std::string> &message, std::optional<double> retryAfter,
                        const std::optional<std::string> &model) {
    const std::string probe =
        text::lowercased(code.value_or(std::string()) + " " + message.value_or(std::string()));
    const auto mentions = [&probe](std::initializer_list<std::string_view> phrases) {
        return std::any_of(phrases.begin(), phrases.end(), [&probe](std::string_view phrase) {
            return probe.find(phrase) != std::string::npos;
        });
    };
    const std::optional<std::string> detail =
        message ? std::optional<std::string>(providerDetail(*message)) : std::nullopt;

    switch (status) {
    case 400:
    case 422:
        if (mentions({"context_length", "context window", "too long", "maximum context",
                      "too many tokens"})) {
            return ZorvaError::contextTooLong(detail);
        }
        if (mentions({"model_not_found", "not a valid model"}) && model) {
            return ZorvaError::modelNotFound(*model);
        }
        if (mentions({"content_policy", "content management"})) {
            return ZorvaError::contentFiltered(detail);
        }
        return ZorvaError::invalidRequest(detail.value_or(
            "The provider rejected the request (HTTP " + numbers::decimal(status) + ")."));
    case 401:
        return ZorvaError::unauthorized(detail);
    case 402:
        return ZorvaError::quotaExceeded(detail);
    case 403:
        if (mentions({"moderation", "flagged"})) {
            return ZorvaError::contentFiltered(detail);
        }
        return ZorvaError::forbidden(detail);
    case 404:
        if (mentions({"model"}) && model) {
            return ZorvaError::modelNotFound(*model);
        }
        return ZorvaError::invalidRequest(
            detail.value_or(std::string("The endpoint was not found (HTTP 404).")));
    case 408:
        return ZorvaError::timeout();
    case 413:
        return ZorvaError::contextTooLong(detail);
    case 429:
        if (mentions({"insufficient_quota", "billing", "credit"})) {
            return ZorvaError::quotaExceeded(detail);
        }
        return ZorvaError::rateLimited(retryAfter, detail);
    case 503:
    case 529:
        return ZorvaError::overloaded(detail);
    default:
        return ZorvaError::server(status, detail);
    }
}

} // namespace zorva::core
