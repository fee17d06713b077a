#pragma once

#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// The small synthetic images the on-device vision benchmark sends to a model: a solid square, a
// labelled bar chart and a text page, each as PNG.
class VisionTestImages {
public:
    VisionTestImages() = delete;

    struct Colour {
        double red = 0;
        double green = 0;
        double blue = 0;
    };
    struct Bar {
        std::string label;
        std::int64_t value = 0;
    };
    // What an encoding may carry besides the pixels.
    struct Properties {
        // 0 to 1, for the lossy types.
        std::optional<double> lossyCompressionQuality;
        // The orientation tag (1 to 8) written with the image.
        std::optional<int> orientation;
    };

    static constexpr Colour red{0.86, 0.08, 0.08};
    static constexpr Colour blue{0.1, 0.25, 0.85};
    static const std::vector<Bar> chartBars;
    static const std::array<std::string_view, 3> pageLines;

    // PNG data, or absent when drawing or encoding fails.
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>> solid(Colour colour,
                                                                        std::int64_t side);
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>> chart(std::int64_t width,
                                                                        std::int64_t height);
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>> textPage(std::int64_t width,
                                                                           std::int64_t height);

    // The image in the type named by its uniform type identifier ("public.png", "public.jpeg",
    // "public.heic", "com.microsoft.bmp"); absent for another type or a failed encoding.
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>>
    encode(const BitmapImage &image, std::string_view type, const Properties &properties = {});
};

} // namespace zorva::local
