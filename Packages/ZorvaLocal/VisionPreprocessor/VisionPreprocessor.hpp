#pragma once

#include "ZorvaCore/Domain/ImageInput.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/VisionLimits.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorva::local {

// Fits a request's images to what a vision model reads: refuses a text-only model and too many
// images, and decodes each image upright, directly at a size within the family's limits.
class VisionPreprocessor {
public:
    struct Size {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Size &, const Size &) = default;
    };

    // One image ready for the model.
    struct Prepared {
        BitmapImage image;
        // The source's size once its orientation tag is applied.
        std::int64_t originalWidth = 0;
        std::int64_t originalHeight = 0;

        [[nodiscard]] std::int64_t width() const noexcept { return image.width; }
        [[nodiscard]] std::int64_t height() const noexcept { return image.height; }
        [[nodiscard]] bool wasDownscaled() const noexcept {
            return width() < originalWidth || height() < originalHeight;
        }
    };

    explicit VisionPreprocessor(VisionLimits limits)
        : m_limits(limits) {}

    [[nodiscard]] const VisionLimits &limits() const noexcept { return m_limits; }

    // Throws VisionInputError when the model reads no images or fewer than `imageCount`.
    static void check(std::int64_t imageCount, const std::optional<VisionLimits> &limits,
                      const std::string &modelID);

    // One result per image, in order, numbered from `startIndex`; the first failure ends it
    // (a VisionInputError) and the images after it are not decoded. The MIME types are ignored.
    [[nodiscard]] std::vector<Prepared> prepare(const std::vector<core::ImageInput> &images,
                                                std::int64_t startIndex) const;
    // Throws VisionInputError (emptyImage, undecodable) naming the image by `index`.
    [[nodiscard]] Prepared prepare(std::span<const std::uint8_t> data, std::int64_t index) const;

    // The size a source of this size is shrunk to: within the long side, then within the pixel
    // count, never enlarged, no side below 1; (0, 0) for an empty source.
    [[nodiscard]] Size targetSize(std::int64_t width, std::int64_t height) const noexcept;

private:
    VisionLimits m_limits;
};

} // namespace zorva::local
