#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <functional>

namespace zorva::core {

ZorvaError ZorvaError::missingCredential(ProviderKind provider) {
    ZorvaError error(Case::missingCredential);
    error.m_provider = provider;
    return error;
}

#define ZORVA_OPTIONAL_TEXT_CASE(name)                                                             \
    ZorvaError ZorvaError::name(std::optional<std::string> message) {                             \
        ZorvaError error(Case::name);                                                              \
        error.m_text = std::move(message);                                                         \
        return error;                                                                              \
    }
#define ZORVA_TEXT_CASE(name)                                                                      \
    ZorvaError ZorvaError::name(std::string text) {                                                \
        ZorvaError error(Case::name);                                                              \
        error.m_text = std::move(text);                                                            \
        return error;                                                                              \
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
    return error;
}

ZorvaError ZorvaError::server(std::int64_t status, std::optional<std::string> message) {
    ZorvaError error(Case::server);
    error.m_status = status;
    error.m_text = std::move(message);
    return error;
}

ZorvaError ZorvaError::timeout() {
    return ZorvaError(Case::timeout);
}

ZorvaError ZorvaError::cancelled() {
    return ZorvaError(Case::cancelled);
}

std::size_t ZorvaError::hash() const noexcept {
    std::size_t seed = static_cast<std::size_t>(m_case);
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(m_provider ? static_cast<std::size_t>(*m_provider) + 1 : 0);
    mix(m_text ? std::hash<std::string>{}(*m_text) + 1 : 0);
    mix(m_retryAfter ? std::hash<double>{}(*m_retryAfter == 0 ? 0.0 : *m_retryAfter) + 1 : 0);
    mix(std::hash<std::int64_t>{}(m_status));
    return seed;
}

const char *ZorvaError::what() const noexcept {
    try {
        m_what = message();
    } catch (...) {
        return "error";
    }
    return m_what.c_str();
}

} // namespace zorva::core
