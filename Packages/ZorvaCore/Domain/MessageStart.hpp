#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::core {

// Who answered, as far as the provider says; every field may be absent.
struct MessageStart {
    // The provider's identifier of this response.
    std::optional<std::string> responseID{};
    // The model name the provider reports (may differ from the one requested).
    std::optional<std::string> reportedModel{};
    // The service that actually served the answer, when a routing service reports one.
    std::optional<std::string> servedBy{};

    static constexpr auto fields() {
        return std::tuple{field("responseID", &MessageStart::responseID),
                          field("reportedModel", &MessageStart::reportedModel),
                          field("servedBy", &MessageStart::servedBy)};
    }
    friend bool operator==(const MessageStart &a, const MessageStart &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::MessageStart> : zorva::core::FieldHash<zorva::core::MessageStart> {};
