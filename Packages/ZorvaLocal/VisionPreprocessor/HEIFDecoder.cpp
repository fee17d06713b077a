#include "ZorvaLocal/VisionPreprocessor/AreaResampler.hpp"
#include "ZorvaLocal/VisionPreprocessor/HeifHandles.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageDecoders.hpp"

namespace zorva::local::decoding {

namespace {

// The library checks every image it makes against one side limit: a grid's canvas and its tiles
// are sized from their own boxes, which need not agree with the size the file declares (a 600-byte
// file declaring 2060 x 8 asked for a 14441 x 27759 canvas). A side of at most the square root of
// the whole-source cap keeps each of them within the cap.
constexpr int maxSide = 1 << 13;
static_assert(std::int64_t{maxSide} * maxSide == maxWholeSourcePixels);

[[nodiscard]] bool withinCap(std::int64_t width, std::int64_t height) {
    return width >= 1 && height >= 1 && width * height <= maxWholeSourcePixels;
}

} // namespace

std::optional<BitmapImage> decodeHEIF(std::span<const std::uint8_t> data, const SizePlan &plan) {
    useHeifLibrary();
    const HeifPointer<heif_context> context(heif_context_alloc());
    if (!context) {
        return std::nullopt;
    }
    heif_context_set_maximum_image_size_limit(context.get(), maxSide);
    if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return std::nullopt;
    }
    const HeifPointer<const heif_image_handle> handle(rawHandle);
    // The library applies the file's rotation and mirroring itself: the size given is upright,
    // and the coded size (before them) is what it allocates.
    const std::int64_t width = heif_image_handle_get_width(handle.get());
    const std::int64_t height = heif_image_handle_get_height(handle.get());
    if (!withinCap(width, height) || !withinCap(heif_image_handle_get_ispe_width(handle.get()),
                                                heif_image_handle_get_ispe_height(handle.get()))) {
        return std::nullopt;
    }
    const auto target = plannedSize(plan, ImageHeader{width, height, 1});
    if (!target) {
        return std::nullopt;
    }
    const HeifPointer<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options) {
        return std::nullopt;
    }
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get())
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    const HeifPointer<const heif_image> image(rawImage);
    int stride = 0;
    const std::uint8_t *plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
        stride < width * (alpha ? 4 : 3)) {
        return std::nullopt;
    }
    AreaResampler resampler(width, height, target->width, target->height);
    for (std::int64_t y = 0; y < height; ++y) {
        resampler.push(plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y),
                       alpha ? AreaResampler::Layout::rgba : AreaResampler::Layout::rgb);
    }
    return resampler.take();
}

} // namespace zorva::local::decoding
