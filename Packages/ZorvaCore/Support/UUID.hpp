#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// A random (version 4) identifier; its text form is 36 upper-case characters.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    UUID() = default; // all zero
    explicit UUID(const Bytes &bytes)
        : m_bytes(bytes) {}

    [[nodiscard]] static UUID random();
    // Accepts the 8-4-4-4-12 hexadecimal form in either letter case.
    [[nodiscard]] static std::optional<UUID> parse(std::string_view text);

    [[nodiscard]] std::string uuidString() const;
    [[nodiscard]] const Bytes &bytes() const { return m_bytes; }

    friend bool operator==(const UUID &, const UUID &) = default;
    friend auto operator<=>(const UUID &, const UUID &) = default;

private:
    Bytes m_bytes{};
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::UUID> {
    std::size_t operator()(const zorva::core::UUID &id) const noexcept;
};
