#include "ZorvaLocal/VisionPreprocessor/AreaResampler.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageDecoders.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <vector>

namespace zorva::local::decoding {

namespace {

// Progressive files with absurd scan counts cost time without adding a picture.
constexpr int maxScans = 500;
// What the library may hold for a progressive file's coefficients.
constexpr long maxLibraryMemory = 256L * 1024 * 1024;

struct ErrorManager {
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
};

[[noreturn]] void failDecoding(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

// Warnings pass, except those that mean the picture data ended early: a truncated file is refused,
// not shown half grey.
void onMessage(j_common_ptr info, int level) {
    if (level < 0 &&
        (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
        failDecoding(info);
    }
}

void onProgress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxScans) {
        failDecoding(info);
    }
}

// Every C++ object the decoding touches lives here, outside the frame that longjmp returns to.
struct Decoding {
    std::span<const std::uint8_t> data;
    const SizePlan &plan;
    ErrorManager errors;
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct info{};
    bool created = false;
    bool cmyk = false;
    PixelSize target{};
    std::optional<AreaResampler> resampler;
    std::vector<std::uint8_t> rgbRow;

    Decoding(std::span<const std::uint8_t> bytes, const SizePlan &sizePlan)
        : data(bytes)
        , plan(sizePlan) {}
    Decoding(const Decoding &) = delete;
    Decoding &operator=(const Decoding &) = delete;
    ~Decoding() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }

    // Called between library calls, never from inside one.
    bool prepare() {
        if (info.image_width < 1 || info.image_height < 1 ||
            std::int64_t{info.image_width} * std::int64_t{info.image_height} >
                maxStreamedSourcePixels) {
            return false;
        }
        const ImageHeader header{info.image_width, info.image_height,
                                 orientation::fromJPEG(data).value_or(1)};
        const auto planned = plannedSize(plan, header);
        if (!planned) {
            return false;
        }
        target = *planned;
        // The smallest of the library's M/8 scales that still covers the target.
        unsigned numerator = 1;
        while (numerator < 8 && (std::int64_t{info.image_width} * numerator < target.width * 8 ||
                                 std::int64_t{info.image_height} * numerator < target.height * 8)) {
            ++numerator;
        }
        info.scale_num = numerator;
        info.scale_denom = 8;
        cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
        return true;
    }

    bool startRows() {
        if (info.output_width < 1 || info.output_height < 1 ||
            info.output_components != (cmyk ? 4 : 3)) {
            return false;
        }
        const std::int64_t width = std::min<std::int64_t>(target.width, info.output_width);
        const std::int64_t height = std::min<std::int64_t>(target.height, info.output_height);
        resampler.emplace(info.output_width, info.output_height, width, height);
        rgbRow.resize(std::size_t{info.output_width} * 4);
        return true;
    }

    void pushRow() {
        if (cmyk) {
            // Adobe files store the inks inverted, which is what the library hands out.
            const std::uint8_t *in = rgbRow.data();
            std::vector<std::uint8_t> &row = rgbRow;
            for (std::size_t x = 0; x < info.output_width; ++x) {
                const unsigned k = in[x * 4 + 3];
                row[x * 3 + 0] = static_cast<std::uint8_t>((in[x * 4 + 0] * k + 127) / 255);
                row[x * 3 + 1] = static_cast<std::uint8_t>((in[x * 4 + 1] * k + 127) / 255);
                row[x * 3 + 2] = static_cast<std::uint8_t>((in[x * 4 + 2] * k + 127) / 255);
            }
        }
        resampler->push(rgbRow.data(), AreaResampler::Layout::rgb);
    }
};

// Holds no object with a destructor: a library failure longjmps back into this frame.
bool run(Decoding &d) {
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = failDecoding;
    d.errors.base.emit_message = onMessage;
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.mem->max_memory_to_use = maxLibraryMemory;
    d.progress.progress_monitor = onProgress;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, d.data.data(), static_cast<unsigned long>(d.data.size()));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK || !d.prepare()) {
        return false;
    }
    if (!jpeg_start_decompress(&d.info) || !d.startRows()) {
        return false;
    }
    JSAMPROW row = d.rgbRow.data();
    while (d.info.output_scanline < d.info.output_height) {
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
            return false;
        }
        d.pushRow();
    }
    jpeg_finish_decompress(&d.info);
    return d.resampler->complete();
}

} // namespace

std::optional<BitmapImage> decodeJPEG(std::span<const std::uint8_t> data, const SizePlan &plan) {
    Decoding decoding(data, plan);
    if (!run(decoding)) {
        return std::nullopt;
    }
    return decoding.resampler->take();
}

} // namespace zorva::local::decoding
