#pragma once

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace zorva::local {

// The one failure of Hub discovery: a case with its payload and the sentence for the user.
class HubError final : public std::exception, public core::LocalizedError {
public:
    enum class Case { offline, rateLimited, notFound, invalidQuery, server, malformed };

    // What failed, as a sentence.
    [[nodiscard]] static HubError offline(std::string detail);
    [[nodiscard]] static HubError rateLimited(std::optional<double> retryAfter);
    // The repository name, or the path of the request.
    [[nodiscard]] static HubError notFound(std::string name);
    // The complete sentence to show.
    [[nodiscard]] static HubError invalidQuery(std::string text);
    [[nodiscard]] static HubError server(std::int64_t status);
    // A detail in lower case.
    [[nodiscard]] static HubError malformed(std::string detail);

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    // The text payload of offline, notFound, invalidQuery and malformed.
    [[nodiscard]] const std::string &text() const noexcept { return m_text; }
    [[nodiscard]] std::optional<double> retryAfter() const noexcept { return m_retryAfter; }
    [[nodiscard]] std::int64_t status() const noexcept { return m_status; }

    [[nodiscard]] std::optional<std::string> errorDescription() const override {
        return m_description;
    }
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }
    [[nodiscard]] core::ZorvaError zorvaError() const;

    friend bool operator==(const HubError &a, const HubError &b) {
        return a.m_case == b.m_case && a.m_text == b.m_text && a.m_retryAfter == b.m_retryAfter &&
               a.m_status == b.m_status;
    }

private:
    HubError(Case errorCase, std::string text, std::optional<double> retryAfter,
             std::int64_t status);

    Case m_case;
    std::string m_text;
    std::optional<double> m_retryAfter;
    std::int64_t m_status;
    std::string m_description;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::HubError> {
    std::size_t operator()(const zorva::local::HubError &error) const noexcept {
        return std::hash<std::string>()(error.errorDescription().value_or(""));
    }
};
