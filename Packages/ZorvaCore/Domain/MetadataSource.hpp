#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <functional>
#include <string>
#include <tuple>
#include <variant>

namespace zorva::core {

// Where the facts of a model description come from.
class MetadataSource {
public:
    // Read from the provider's model list at that time.
    struct ProviderAPI {
        Date fetchedAt;

        static constexpr auto fields() {
            return std::tuple{field("fetchedAt", &ProviderAPI::fetchedAt)};
        }
    };
    // Taken from the vendor's published documentation (`asOf` is year-month-day).
    struct Documentation {
        std::string asOf{};
        std::string url{};

        static constexpr auto fields() {
            return std::tuple{field("asOf", &Documentation::asOf),
                              field("url", &Documentation::url)};
        }
    };
    // Measured or reported on this computer.
    struct Runtime {
        static constexpr auto fields() { return std::tuple{}; }
    };
    // Entered by the user.
    struct User {
        static constexpr auto fields() { return std::tuple{}; }
    };
    // Unverified.
    struct Unknown {
        static constexpr auto fields() { return std::tuple{}; }
    };

    using Value = std::variant<ProviderAPI, Documentation, Runtime, User, Unknown>;

    [[nodiscard]] static MetadataSource providerAPI(Date fetchedAt) {
        return {ProviderAPI{fetchedAt}};
    }
    [[nodiscard]] static MetadataSource documentation(std::string asOf, std::string url) {
        return {Documentation{std::move(asOf), std::move(url)}};
    }
    [[nodiscard]] static MetadataSource runtime() { return {Runtime{}}; }
    [[nodiscard]] static MetadataSource user() { return {User{}}; }
    [[nodiscard]] static MetadataSource unknown() { return {Unknown{}}; }

    [[nodiscard]] const Value &value() const { return m_value; }
    template <class Case>
    [[nodiscard]] const Case *as() const {
        return std::get_if<Case>(&m_value);
    }

    [[nodiscard]] std::string label() const;

    // An object with one key, the case name, over the payload's coded form.
    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static MetadataSource fromJSON(const JSONValue &json,
                                                 const CodingOptions &options = {});

    // For equality and hashing: the same case with equal payloads.
    static constexpr auto fields() { return std::tuple{field("value", &MetadataSource::m_value)}; }
    friend bool operator==(const MetadataSource &a, const MetadataSource &b) {
        return equalFields(a, b);
    }

private:
    template <class Case>
    MetadataSource(Case payload)
        : m_value(std::in_place_type<Case>, std::move(payload)) {}

    Value m_value;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::MetadataSource>
    : zorva::core::FieldHash<zorva::core::MetadataSource> {};
