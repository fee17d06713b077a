#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::core {

// Header fields in the order they were set or received. Names are matched without regard to
// ASCII case and keep their letter case as given.
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    // The value of the field, or absent.
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    // Replaces every field of that name with one field holding the value.
    void set(std::string_view name, std::string value);
    // Adds to a field already present, joined by ", " (one value per name, as received).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    [[nodiscard]] const std::vector<Field> &fields() const noexcept { return m_fields; }
    [[nodiscard]] bool empty() const noexcept { return m_fields.empty(); }

    friend bool operator==(const HTTPHeaders &, const HTTPHeaders &) = default;

private:
    std::vector<Field> m_fields;
};

// Equality of ASCII texts without regard to letter case (header names, schemes).
[[nodiscard]] bool equalIgnoringASCIICase(std::string_view a, std::string_view b) noexcept;

} // namespace zorva::core
