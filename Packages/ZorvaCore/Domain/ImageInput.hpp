#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorva::core {

// One image sent with a message: the encoded file's bytes and their media type.
struct ImageInput {
    std::vector<std::uint8_t> data{};
    std::string mimeType{};

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static ImageInput fromJSON(const JSONValue &json,
                                             const CodingOptions &options = {});

    friend bool operator==(const ImageInput &a, const ImageInput &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ImageInput> {
    std::size_t operator()(const zorva::core::ImageInput &image) const { return image.hash(); }
};
