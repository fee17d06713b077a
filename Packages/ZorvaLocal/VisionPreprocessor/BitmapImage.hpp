#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorva::local {

// A decoded bitmap: 8 bits a component, RGBA with premultiplied alpha last, rows top to bottom
// without padding.
struct BitmapImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;

    static constexpr std::size_t bytesPerPixel = 4;

    [[nodiscard]] const std::uint8_t *pixel(std::int64_t x, std::int64_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   bytesPerPixel;
    }
    [[nodiscard]] std::uint8_t *pixel(std::int64_t x, std::int64_t y) {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   bytesPerPixel;
    }
};

} // namespace zorva::local
