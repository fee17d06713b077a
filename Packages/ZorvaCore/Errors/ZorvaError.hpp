#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace zorva::core {

// The system's one user-facing failure: a case with its payload, a short title and a sentence.
// Also data: messages, arena entries and controllers keep one, the store writes its coded form.
class ZorvaError final : public std::exception {
public:
    enum class Case {
        missingCredential,
        unauthorized,
        forbidden,
        rateLimited,
        quotaExceeded,
        modelNotFound,
        contextTooLong,
        contentFiltered,
        invalidRequest,
        overloaded,
        server,
        network,
        timeout,
        insecureEndpoint,
        decoding,
        protocolViolation,
        unsupported,
        local,
        internalFailure,
        cancelled,
    };

    [[nodiscard]] static ZorvaError missingCredential(ProviderKind provider);
    [[nodiscard]] static ZorvaError unauthorized(std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError forbidden(std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError rateLimited(std::optional<double> retryAfter = std::nullopt,
                                                std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError
    quotaExceeded(std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError modelNotFound(std::string model);
    [[nodiscard]] static ZorvaError
    contextTooLong(std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError
    contentFiltered(std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError invalidRequest(std::string message);
    [[nodiscard]] static ZorvaError overloaded(std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError server(std::int64_t status,
                                           std::optional<std::string> message = std::nullopt);
    [[nodiscard]] static ZorvaError network(std::string message);
    [[nodiscard]] static ZorvaError timeout();
    [[nodiscard]] static ZorvaError insecureEndpoint(std::string message);
    [[nodiscard]] static ZorvaError decoding(std::string detail);
    [[nodiscard]] static ZorvaError protocolViolation(std::string detail);
    [[nodiscard]] static ZorvaError unsupported(std::string message);
    [[nodiscard]] static ZorvaError local(std::string message);
    [[nodiscard]] static ZorvaError internalFailure(std::string message);
    [[nodiscard]] static ZorvaError cancelled();

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }

    // Payloads. `provider` is set for missingCredential only; `text` is the single text payload
    // of every case that has one (the `message` of rateLimited and server, the model identifier
    // of modelNotFound); `retryAfter` belongs to rateLimited, `status` to server (0 otherwise).
    [[nodiscard]] std::optional<ProviderKind> provider() const noexcept { return m_provider; }
    [[nodiscard]] const std::optional<std::string> &text() const noexcept { return m_text; }
    [[nodiscard]] std::optional<double> retryAfter() const noexcept { return m_retryAfter; }
    [[nodiscard]] std::int64_t status() const noexcept { return m_status; }

    [[nodiscard]] std::string title() const;
    [[nodiscard]] std::string message() const { return m_message; }
    [[nodiscard]] std::optional<std::string> errorDescription() const { return m_message; }
    // The message, made once with the value, so any thread may read it.
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

    [[nodiscard]] bool isTransient() const noexcept;
    [[nodiscard]] bool isSafeToRetryAutomatically() const noexcept;

    // Any failure as a ZorvaError; never throws. A ZorvaError comes back unchanged; a
    // cancellation, a URL-loading failure and a decoding failure map to their cases; any other
    // failure becomes internalFailure with its redacted what(), at most 300 characters.
    [[nodiscard]] static ZorvaError wrap(const std::exception_ptr &failure) noexcept;
    [[nodiscard]] static ZorvaError wrap(const std::exception &failure) noexcept;
    // Any failure on the on-device side as a ZorvaError; never throws. A ZorvaError comes back
    // unchanged, a cancellation becomes cancelled; any other failure becomes local with its
    // user-facing description (a LocalizedError that gives one) or else its what().
    [[nodiscard]] static ZorvaError wrapLocal(const std::exception_ptr &failure) noexcept;
    [[nodiscard]] static ZorvaError wrapLocal(const std::exception &failure) noexcept;

    // The same case with its text through the redactor (the held keys' mask among its rules).
    [[nodiscard]] ZorvaError redacted() const;

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    // The coded form read back, its text redacted: a stored failure never shows more of a key
    // than the redactor lets through today.
    [[nodiscard]] static ZorvaError fromJSON(const JSONValue &json,
                                             const CodingOptions &options = {});

    // Same case and payloads; the message follows from them.
    static constexpr auto fields() {
        return std::tuple{
            field("case", &ZorvaError::m_case), field("provider", &ZorvaError::m_provider),
            field("text", &ZorvaError::m_text), field("retryAfter", &ZorvaError::m_retryAfter),
            field("status", &ZorvaError::m_status)};
    }
    friend bool operator==(const ZorvaError &a, const ZorvaError &b) { return equalFields(a, b); }

private:
    explicit ZorvaError(Case errorCase)
        : m_case(errorCase) {}
    // Sets the message once the payload is in place.
    [[nodiscard]] static ZorvaError finished(ZorvaError error);
    [[nodiscard]] static ZorvaError decoded(const JSONValue &json, const CodingOptions &options);
    [[nodiscard]] std::string composeMessage() const;

    Case m_case;
    std::optional<ProviderKind> m_provider;
    std::optional<std::string> m_text;
    std::optional<double> m_retryAfter;
    std::int64_t m_status = 0;
    std::string m_message;
};

// A provider's HTTP error response as a ZorvaError, decided by the status, the provider's error
// code and message. The kept message is redacted and at most 400 characters.
[[nodiscard]] ZorvaError mapHTTPError(std::int64_t status, const std::optional<std::string> &code,
                                      const std::optional<std::string> &message,
                                      std::optional<double> retryAfter,
                                      const std::optional<std::string> &model);

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ZorvaError> : zorva::core::FieldHash<zorva::core::ZorvaError> {};
