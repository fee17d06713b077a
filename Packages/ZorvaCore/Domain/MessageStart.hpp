#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zorva::core {

// Who answered, as far as the provider says; every field may be absent.
struct MessageStart {
    // The provider's identifier of this response.
    std::optional<std::string> responseID{};
    // The model name the provider reports (may differ from the one requested).
    std::optional<std::string> reportedModel{};
    // The service that actually served the answer, when a routing service reports one.
    std::optional<std::string> servedBy{};

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static MessageStart fromJSON(const JSONValue &json,
                                               const CodingOptions &options = {});

    friend bool operator==(const MessageStart &a, const MessageStart &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::MessageStart> {
    std::size_t operator()(const zorva::core::MessageStart &start) const { return start.hash(); }
};
