#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// A dotted version such as an operating-system version; missing positions count as 0, so 1.2
// and 1.2.0 are equal.
class VersionNumber {
public:
    explicit VersionNumber(std::vector<std::int64_t> components)
        : m_components(std::move(components)) {}

    // One to four non-negative decimal parts joined with "."; absent for anything else.
    [[nodiscard]] static std::optional<VersionNumber> parse(std::string_view text);

    [[nodiscard]] const std::vector<std::int64_t> &components() const noexcept {
        return m_components;
    }
    [[nodiscard]] std::string description() const;
    [[nodiscard]] std::size_t hash() const noexcept;

    friend std::strong_ordering operator<=>(const VersionNumber &a, const VersionNumber &b);
    friend bool operator==(const VersionNumber &a, const VersionNumber &b) {
        return (a <=> b) == 0;
    }

private:
    std::vector<std::int64_t> m_components;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::VersionNumber> {
    std::size_t operator()(const zorva::local::VersionNumber &v) const noexcept { return v.hash(); }
};
