#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zorva::local {

// The catalogue side's error: a file that cannot be read, of another schema, an invalid card or
// an identifier listed twice.
class CatalogError final : public std::exception {
public:
    enum class Case { unreadable, unsupportedSchema, invalidCard, duplicateID };

    [[nodiscard]] static CatalogError unreadable(std::string message);
    [[nodiscard]] static CatalogError unsupportedSchema(std::int64_t schema);
    [[nodiscard]] static CatalogError invalidCard(std::string id, std::string reason);
    [[nodiscard]] static CatalogError duplicateID(std::string id);

    [[nodiscard]] Case kind() const noexcept { return m_case; }
    // The unreadable message, or the card identifier of the last two cases.
    [[nodiscard]] const std::string &text() const noexcept { return m_text; }
    [[nodiscard]] const std::string &reason() const noexcept { return m_reason; }
    [[nodiscard]] std::int64_t schema() const noexcept { return m_schema; }
    // The sentence for the user.
    [[nodiscard]] const std::string &errorDescription() const noexcept { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }

    friend bool operator==(const CatalogError &a, const CatalogError &b) {
        return a.m_case == b.m_case && a.m_text == b.m_text && a.m_reason == b.m_reason &&
               a.m_schema == b.m_schema;
    }

private:
    CatalogError(Case kind, std::string text, std::string reason, std::int64_t schema);

    Case m_case;
    std::string m_text;
    std::string m_reason;
    std::int64_t m_schema;
    std::string m_description;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::CatalogError> {
    std::size_t operator()(const zorva::local::CatalogError &error) const noexcept {
        return std::hash<std::string>()(error.errorDescription());
    }
};
