#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// One image sent with a message: the encoded file's bytes and their media type.
struct ImageInput {
    std::vector<std::uint8_t> data{};
    std::string mimeType{};

    static constexpr auto fields() {
        return std::tuple{field("data", &ImageInput::data),
                          field("mimeType", &ImageInput::mimeType)};
    }
    friend bool operator==(const ImageInput &a, const ImageInput &b) { return equalFields(a, b); }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ImageInput> : zorva::core::FieldHash<zorva::core::ImageInput> {};
