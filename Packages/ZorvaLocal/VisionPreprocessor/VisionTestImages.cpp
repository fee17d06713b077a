/*
 * Draws simple pictures in memory and encodes bitmaps as PNG, JPEG, BMP or HEIC bytes. The solid,
 * chart and text pictures are painted on a canvas that starts white, with partly covered pixels
 * blended, and then go through the same public encoder as a caller's own bitmap. The encoder
 * validates the bitmap, converts its colours to straight alpha and selects a writer by type name.
 * An orientation is written as metadata and the pixels are not turned. A bad size, a font that did
 * not load or a failed writer yields nullopt.
 */
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"

#include "ZorvaLocal/VisionPreprocessor/HeifHandles.hpp"
#include "ZorvaLocal/VisionPreprocessor/ImageOrientation.hpp"

#include <fmt/format.h>
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace zorva::local {

// The values are percentages of the chart's full bar height, and chart() lays out its slots for
// exactly four bars.
const std::vector<VisionTestImages::Bar> VisionTestImages::chartBars{
    {"A", 25}, {"B", 50}, {"C", 87}, {"D", 12}};
// The first line is the heading, drawn bold and larger by textPage(). Text is drawn byte by byte,
// so these strings must stay ASCII.
const std::array<std::string_view, 3> VisionTestImages::pageLines{
    "INVOICE 4812", "Total due: 73 dollars", "Thank you, Marigold Bakery"};

namespace {

// The bundled faces stand in for the sans-serif faces the images were designed with.
constexpr const char *fontFolder = "/usr/share/fonts/truetype/dejavu/";
// Applied to canvases and to bitmaps given to encode(). At the maximum, 16384 x 16384 x 4 is
// 1073741824 bytes, which still fits the int arithmetic of the writers.
constexpr std::int64_t maxCanvasSide = 16384;

// stbtt_fontinfo keeps a pointer into the font data, so `bytes` must outlive `info` and stay
// unchanged. A copy's info would still point into the first object's buffer; pass fonts by
// reference.
struct Font {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo info{};
    bool loaded = false;

    explicit Font(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // The empty test must come first: a file that could not be opened leaves no bytes, and
        // stb_truetype reads the data without being told its length.
        loaded = !bytes.empty() &&
                 stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0));
    }
};

// Read from disk on the first call and kept for the rest of the process, so a face that failed to
// load then is not tried again.
const Font &regularFont() {
    static const Font font(std::string(fontFolder) + "DejaVuSans.ttf");
    return font;
}

const Font &boldFont() {
    static const Font font(std::string(fontFolder) + "DejaVuSans-Bold.ttf");
    return font;
}

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Clamping comes before the conversion so that 1.2 gives 255 instead of wrapping around; 0.4 gives
// 102.
[[nodiscard]] std::uint8_t component(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

[[nodiscard]] Rgb rgb(VisionTestImages::Colour colour) {
    return {component(colour.red), component(colour.green), component(colour.blue)};
}

constexpr Rgb black{0, 0, 0};

// An opaque drawing surface with the origin at the bottom left, as the images are laid out.
class Canvas {
public:
    [[nodiscard]] static std::optional<Canvas> make(std::int64_t width, std::int64_t height) {
        if (width < 1 || height < 1 || width > maxCanvasSide || height > maxCanvasSide) {
            return std::nullopt;
        }
        Canvas canvas;
        canvas.m_image.width = width;
        canvas.m_image.height = height;
        // 255 in each byte makes the canvas white and its alpha opaque at once.
        canvas.m_image.pixels.assign(
            static_cast<std::size_t>(width * height) * BitmapImage::bytesPerPixel, 255);
        return canvas;
    }

    // Turns the bottom-left coordinates into rows counted from the top: y 70 and height 100 on a
    // canvas 400 high fill rows 230 to 329. The loops are clipped to the canvas, so a rectangle
    // may reach past its edges.
    void fillRect(double x, double y, double width, double height, Rgb colour) {
        const double top = static_cast<double>(m_image.height) - (y + height);
        const double bottom = static_cast<double>(m_image.height) - y;
        const double right = x + width;
        for (std::int64_t row = std::max<std::int64_t>(0, std::llround(std::floor(top)));
             row < m_image.height && static_cast<double>(row) < bottom; ++row) {
            // The share of this row that the rectangle covers. Height 3 at y 68.5 on a canvas 400
            // high spans 328.5 to 331.5, so rows 328 and 331 get 0.5 and the two between them get
            // 1.
            const double rowCover = std::min(bottom, static_cast<double>(row + 1)) -
                                    std::max(top, static_cast<double>(row));
            for (std::int64_t column = std::max<std::int64_t>(0, std::llround(std::floor(x)));
                 column < m_image.width && static_cast<double>(column) < right; ++column) {
                const double columnCover = std::min(right, static_cast<double>(column + 1)) -
                                           std::max(x, static_cast<double>(column));
                // The shares multiply, so a corner pixel half covered both ways gets a quarter of
                // the colour.
                blend(column, row, rowCover * columnCover, colour);
            }
        }
    }

    // The text with its baseline starting at (x, y); false when the face is missing.
    bool drawText(std::string_view text, const Font &font, double size, double x, double y,
                  Rgb colour) {
        if (!font.loaded) {
            return false;
        }
        // `size` is the em size in pixels, not the height from ascent to descent.
        const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, static_cast<float>(size));
        const double baseline = static_cast<double>(m_image.height) - y;
        double pen = x;
        int previous = 0;
        std::vector<unsigned char> mask;
        for (const char character : text) {
            const int glyph =
                stbtt_FindGlyphIndex(&font.info, static_cast<unsigned char>(character));
            // Glyph 0 stands for both the start of the text and a character the face lacks;
            // neither takes part in kerning.
            if (previous != 0) {
                pen += scale * stbtt_GetGlyphKernAdvance(&font.info, previous, glyph);
            }
            // The rasteriser is given the fraction of the position and the bitmap is placed at the
            // whole pixel: a pen at 40.75 becomes 40 with a shift of 0.75. Rounding the pen
            // instead would make the letter spacing uneven.
            const double originX = std::floor(pen);
            const double originY = std::floor(baseline);
            const auto shiftX = static_cast<float>(pen - originX);
            const auto shiftY = static_cast<float>(baseline - originY);
            int x0 = 0;
            int y0 = 0;
            int x1 = 0;
            int y1 = 0;
            stbtt_GetGlyphBitmapBoxSubpixel(&font.info, glyph, scale, scale, shiftX, shiftY, &x0,
                                            &y0, &x1, &y1);
            const int width = x1 - x0;
            const int height = y1 - y0;
            // A space has an empty box, so there is nothing to rasterise, but the pen still
            // advances below.
            if (width > 0 && height > 0) {
                mask.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
                stbtt_MakeGlyphBitmapSubpixel(&font.info, mask.data(), width, height, width, scale,
                                              scale, shiftX, shiftY, glyph);
                // The box is relative to the glyph's origin with y pointing down, so y0 is
                // negative for the parts above the baseline.
                const auto left = static_cast<std::int64_t>(originX) + x0;
                const auto top = static_cast<std::int64_t>(originY) + y0;
                for (int row = 0; row < height; ++row) {
                    for (int column = 0; column < width; ++column) {
                        const auto coverage = mask[static_cast<std::size_t>(row * width + column)];
                        if (coverage != 0) {
                            blend(left + column, top + row, coverage / 255.0, colour);
                        }
                    }
                }
            }
            int advance = 0;
            int bearing = 0;
            stbtt_GetGlyphHMetrics(&font.info, glyph, &advance, &bearing);
            // The advance is in font units, like the kerning, and needs the same scale. The pen
            // keeps its fraction from glyph to glyph, so rounding errors do not add up.
            pen += scale * advance;
            previous = glyph;
        }
        return true;
    }

    [[nodiscard]] const BitmapImage &image() const noexcept { return m_image; }

private:
    Canvas() = default;

    // Takes rows counted from the top, unlike the public drawing methods. Pixels outside the
    // canvas are dropped here, which is what lets text run over an edge without writing out of
    // bounds.
    void blend(std::int64_t x, std::int64_t y, double coverage, Rgb colour) {
        if (x < 0 || y < 0 || x >= m_image.width || y >= m_image.height || coverage <= 0) {
            return;
        }
        const double a = std::min(coverage, 1.0);
        std::uint8_t *pixel = m_image.pixel(x, y);
        // Weighted mean of old and new colour: black at half coverage over white is 127.5, stored
        // as 128. Alpha is left alone, so the canvas stays opaque.
        const auto mix = [a](std::uint8_t under, std::uint8_t over) {
            return static_cast<std::uint8_t>(std::lround(under * (1 - a) + over * a));
        };
        pixel[0] = mix(pixel[0], colour.red);
        pixel[1] = mix(pixel[1], colour.green);
        pixel[2] = mix(pixel[2], colour.blue);
    }

    BitmapImage m_image;
};

using Bytes = std::vector<std::uint8_t>;

// The stb writers may deliver their output in several pieces, so each call appends; `context` must
// point to a Bytes.
void appendBytes(void *context, void *data, int size) {
    auto *out = static_cast<Bytes *>(context);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Returns the running CRC without the final inversion, which the caller applies to get the value
// PNG stores.
[[nodiscard]] std::uint32_t crc32(const std::uint8_t *data, std::size_t size,
                                  std::uint32_t crc = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied just for set bits, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc;
}

void putBigEndian32(std::uint8_t *out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// The orientation as an eXIf chunk right after the header chunk.
void tagPNG(Bytes &png, int tag) {
    // The PNG signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and CRC 4.
    // The new chunk therefore starts at byte 33.
    static constexpr std::size_t afterHeader = 8 + 25;
    const Bytes tiff = orientation::tiffWithTag(tag);
    Bytes chunk(4 + 4 + tiff.size() + 4);
    // The length field counts the data alone, while the CRC further down covers the type and the
    // data but not the length.
    putBigEndian32(chunk.data(), static_cast<std::uint32_t>(tiff.size()));
    const std::uint8_t type[] = {'e', 'X', 'I', 'f'};
    std::copy(std::begin(type), std::end(type), chunk.begin() + 4);
    std::copy(tiff.begin(), tiff.end(), chunk.begin() + 8);
    putBigEndian32(chunk.data() + 8 + tiff.size(), ~crc32(chunk.data() + 4, 4 + tiff.size()));
    png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
}

// The orientation as an EXIF segment right after the start-of-image marker.
void tagJPEG(Bytes &jpeg, int tag) {
    const Bytes tiff = orientation::tiffWithTag(tag);
    // A JPEG segment's length counts its own two bytes, the six of "Exif" with two zeros, and the
    // TIFF data, but not the FF E1 marker. A TIFF block of 26 bytes gives 34, written as 00 22.
    const std::size_t length = 2 + 6 + tiff.size();
    const std::uint8_t header[] = {0xFF,
                                   0xE1,
                                   static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF),
                                   'E',
                                   'x',
                                   'i',
                                   'f',
                                   0,
                                   0};
    Bytes segment(std::begin(header), std::end(header));
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
}

// `pixels` holds four bytes per pixel with straight alpha even when `opaque` is set; the alpha
// byte is then skipped while copying. Any libheif failure ends in nullopt.
[[nodiscard]] std::optional<Bytes> encodeHEIC(const Bytes &pixels, int width, int height,
                                              bool opaque, int quality, std::optional<int> tag) {
    useHeifLibrary();
    const HeifPointer<heif_context> context(heif_context_alloc());
    heif_encoder *rawEncoder = nullptr;
    if (!context ||
        heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
                .code != heif_error_Ok) {
        return std::nullopt;
    }
    // Owned as soon as the call has succeeded, so the early returns that follow need no cleanup of
    // their own.
    const HeifPointer<heif_encoder> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    heif_image *rawImage = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB,
                          opaque ? heif_chroma_interleaved_RGB : heif_chroma_interleaved_RGBA,
                          &rawImage)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    const HeifPointer<heif_image> image(rawImage);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr) {
        return std::nullopt;
    }
    const std::size_t components = opaque ? 3 : 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t from = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            // Rows in the plane are `stride` bytes apart, which can be more than width times
            // components. Copying the image as one block would shear it whenever rows are padded.
            std::copy_n(pixels.data() + from, components,
                        plane + std::size_t(y) * std::size_t(stride) + std::size_t(x) * components);
        }
    }
    const HeifPointer<heif_encoding_options> options(heif_encoding_options_alloc());
    if (!options) {
        return std::nullopt;
    }
    if (tag) {
        // libheif numbers its orientations like the EXIF tag, 1 to 8, so a cast is enough;
        // encode() has already checked the range.
        options->image_orientation = static_cast<heif_orientation>(*tag);
    }
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif takes a plain function pointer, so the lambda captures nothing and reaches the
    // output vector through `userdata`.
    writer.write = [](heif_context *, const void *data, size_t size, void *userdata) -> heif_error {
        auto *bytes = static_cast<Bytes *>(userdata);
        const auto *from = static_cast<const std::uint8_t *>(data);
        bytes->insert(bytes->end(), from, from + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) {
        return std::nullopt;
    }
    return out;
}

// Passes on a canvas that could not be made, which spares solid() a failure return of its own.
[[nodiscard]] std::optional<Bytes> png(const std::optional<Canvas> &canvas) {
    if (!canvas) {
        return std::nullopt;
    }
    return VisionTestImages::encode(canvas->image(), "public.png");
}

} // namespace

std::optional<Bytes> VisionTestImages::solid(Colour colour, std::int64_t side) {
    auto canvas = Canvas::make(side, side);
    if (canvas) {
        canvas->fillRect(0, 0, static_cast<double>(side), static_cast<double>(side), rgb(colour));
    }
    return png(canvas);
}

std::optional<Bytes> VisionTestImages::chart(std::int64_t width, std::int64_t height) {
    auto canvas = Canvas::make(width, height);
    if (!canvas) {
        return std::nullopt;
    }
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    const Font &bold = boldFont();
    bool drawn = canvas->drawText("Units sold", bold, 30, 40, h - 50, black);
    // The axis is 3 pixels thick and centred on y 70, where the bars stand. The bars are drawn
    // later and so cover its upper half where they meet.
    canvas->fillRect(50, 70 - 1.5, w - 40 - 50, 3, black);
    // A quarter of the width left after the margins, one slot per bar. A width of 640 gives slots
    // of 130 and bars of 78.
    const double slot = (w - 120) * 0.25;
    const double barWidth = slot * 0.6;
    // The height of a bar of value 100, ending 110 below the top to leave room for the title. At
    // height 480 it is 300, so 87 becomes 261.
    const double fullHeight = h - 110 - 70;
    const Rgb barColour = rgb({0.15, 0.4, 0.8});
    for (std::size_t i = 0; i < chartBars.size(); ++i) {
        const Bar &bar = chartBars[i];
        const double x = slot * static_cast<double>(i) + 70;
        const double barHeight = fullHeight * static_cast<double>(bar.value) / 100;
        canvas->fillRect(x, 70, barWidth, barHeight, barColour);
        // The call stands to the left of && so that it runs even when an earlier text failed.
        drawn = canvas->drawText(bar.label, bold, 30, x + slot * 0.22, 30, black) && drawn;
        drawn = canvas->drawText(fmt::format("{}", bar.value), bold, 30, x + slot * 0.14,
                                 barHeight + 70 + 10, black) &&
                drawn;
    }
    // A chart that lacks some of its text is not handed out, as a reader could not recover the
    // labels or values from it.
    return drawn ? png(canvas) : std::nullopt;
}

std::optional<Bytes> VisionTestImages::textPage(std::int64_t width, std::int64_t height) {
    auto canvas = Canvas::make(width, height);
    if (!canvas) {
        return std::nullopt;
    }
    bool drawn = true;
    for (std::size_t i = 0; i < pageLines.size(); ++i) {
        const Font &font = i == 0 ? boldFont() : regularFont();
        const double size = i == 0 ? 54 : 40;
        // Baselines count up from the bottom: at height 600 the three lines sit at 480, 370 and
        // 260.
        const double y = static_cast<double>(height) - 120 - 110 * static_cast<double>(i);
        drawn = canvas->drawText(pageLines[i], font, size, 50, y, black) && drawn;
    }
    return drawn ? png(canvas) : std::nullopt;
}

std::optional<Bytes> VisionTestImages::encode(const BitmapImage &image, std::string_view type,
                                              const Properties &properties) {
    // The loops and writers below index the pixels without checks and rely on the buffer matching
    // the size exactly. The quality is not refused here but clamped later.
    if (image.width < 1 || image.height < 1 || image.width > maxCanvasSide ||
        image.height > maxCanvasSide ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width * image.height) * BitmapImage::bytesPerPixel ||
        (properties.orientation && (*properties.orientation < 1 || *properties.orientation > 8))) {
        return std::nullopt;
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    // The writers take straight alpha.
    Bytes straight(image.pixels);
    bool opaque = true;
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        const unsigned alpha = straight[i + 3];
        opaque = opaque && alpha == 255;
        // Divides the colour by alpha, rounding to nearest: 64 at alpha 128 becomes (64 * 255 +
        // 64) / 128 = 128. Opaque pixels need no change, and alpha 0 gives black to avoid dividing
        // by zero. The colour must not exceed its alpha, or the result would not fit a byte.
        for (std::size_t c = 0; c < 3 && alpha != 255; ++c) {
            straight[i + c] =
                alpha == 0 ? 0
                           : static_cast<std::uint8_t>((straight[i + c] * 255 + alpha / 2) / alpha);
        }
    }
    // Becomes a whole number from 1 to 100; with no quality given, 0.9 makes 90.
    const int quality = static_cast<int>(
        std::lround(std::clamp(properties.lossyCompressionQuality.value_or(0.9), 0.01, 1.0) * 100));
    Bytes out;
    // Must stay ahead of the packing below, which may move `straight` away; encodeHEIC() reads its
    // four-byte pixels.
    if (type == "public.heic") {
        return encodeHEIC(straight, width, height, opaque, quality, properties.orientation);
    }
    Bytes packed;
    // JPEG has no alpha channel, so it gets three components even for a translucent image, whose
    // alpha is simply dropped. Other types keep alpha unless the whole image is opaque.
    const int components = opaque || type == "public.jpeg" ? 3 : 4;
    if (components == 3) {
        packed.reserve(straight.size() / 4 * 3);
        for (std::size_t i = 0; i < straight.size(); i += 4) {
            packed.insert(packed.end(), straight.begin() + static_cast<std::ptrdiff_t>(i),
                          straight.begin() + static_cast<std::ptrdiff_t>(i + 3));
        }
    } else {
        packed = std::move(straight);
    }
    if (type == "public.png") {
        if (stbi_write_png_to_func(appendBytes, &out, width, height, components, packed.data(),
                                   width * components) == 0) {
            return std::nullopt;
        }
        // The stb writer takes no metadata, so the tag is spliced into the finished bytes.
        if (properties.orientation) {
            tagPNG(out, *properties.orientation);
        }
        return out;
    }
    if (type == "public.jpeg") {
        if (stbi_write_jpg_to_func(appendBytes, &out, width, height, components, packed.data(),
                                   quality) == 0) {
            return std::nullopt;
        }
        if (properties.orientation) {
            tagJPEG(out, *properties.orientation);
        }
        return out;
    }
    // No orientation is written for this type.
    if (type == "com.microsoft.bmp") {
        if (stbi_write_bmp_to_func(appendBytes, &out, width, height, components, packed.data()) ==
            0) {
            return std::nullopt;
        }
        return out;
    }
    // An unknown type name ends up here and is reported like a failed encoding.
    return std::nullopt;
}

} // namespace zorva::local
