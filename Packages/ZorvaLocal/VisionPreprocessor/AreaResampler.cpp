/*
 * Resizes an image by area averaging while its rows arrive one at a time, so the whole source is
 * never held in memory. The constructor works out the horizontal weights once; each push then
 * shrinks or stretches one row to the target width and adds it, weighted, to the target row being
 * built. Rows must be pushed from top to bottom, and the target is complete after the last one.
 * Colours are averaged and stored premultiplied by alpha.
 */
#include "ZorvaLocal/VisionPreprocessor/AreaResampler.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zorva::local {

namespace {

// The code below addresses channels 0 to 2 as colour and 3 as alpha, so it relies on this being 4.
constexpr std::size_t channels = BitmapImage::bytesPerPixel;

} // namespace

AreaResampler::AreaResampler(std::int64_t sourceWidth, std::int64_t sourceHeight,
                             std::int64_t targetWidth, std::int64_t targetHeight)
    : m_sourceWidth(sourceWidth)
    , m_sourceHeight(sourceHeight) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) {
        throw std::invalid_argument("AreaResampler: sizes must be positive");
    }
    // In units of 1/(source × target): source pixel x spans [x·tw, (x+1)·tw), target pixel X
    // spans [X·sw, (X+1)·sw), so every overlap is an exact integer.
    m_spans.resize(static_cast<std::size_t>(targetWidth));
    for (std::int64_t X = 0; X < targetWidth; ++X) {
        const std::int64_t begin = X * sourceWidth;
        const std::int64_t end = begin + sourceWidth;
        Span &span = m_spans[static_cast<std::size_t>(X)];
        // Starts at the first source pixel that reaches into the target pixel. From width 3 to 2,
        // X = 1 spans [3, 6), so first is 3 / 2 = 1; pixels 1 and 2 overlap it by 1 and 2 units,
        // giving weights 1/3 and 2/3.
        span.first = begin / targetWidth;
        // An index rather than a pointer, since the shared weight list keeps growing and may move.
        span.weightsAt = m_weights.size();
        for (std::int64_t x = span.first; x < sourceWidth && x * targetWidth < end; ++x) {
            const std::int64_t overlap =
                std::min(end, (x + 1) * targetWidth) - std::max(begin, x * targetWidth);
            // The overlaps of one target pixel add up to sourceWidth, so its weights sum to 1 and
            // brightness is preserved.
            m_weights.push_back(static_cast<float>(static_cast<double>(overlap) /
                                                   static_cast<double>(sourceWidth)));
        }
        span.count = m_weights.size() - span.weightsAt;
    }
    const auto rowFloats = static_cast<std::size_t>(targetWidth) * channels;
    m_premultiplied.resize(static_cast<std::size_t>(sourceWidth) * channels);
    m_rowSum.resize(rowFloats);
    m_accumulated.assign(rowFloats, 0.0F);
    m_target.width = targetWidth;
    m_target.height = targetHeight;
    m_target.pixels.resize(rowFloats * static_cast<std::size_t>(targetHeight));
}

// The row must hold sourceWidth pixels of 3 or 4 bytes, depending on the layout. A call after the
// last source row throws before anything is changed.
void AreaResampler::push(const std::uint8_t *row, Layout layout) {
    if (m_sourceRow >= m_sourceHeight) {
        throw std::logic_error("AreaResampler: more rows than the source has");
    }
    const std::size_t stride = layout == Layout::rgb ? 3 : 4;
    for (std::int64_t x = 0; x < m_sourceWidth; ++x) {
        const std::uint8_t *in = row + static_cast<std::size_t>(x) * stride;
        float *out = m_premultiplied.data() + static_cast<std::size_t>(x) * channels;
        const float alpha = layout == Layout::rgb ? 255.0F : static_cast<float>(in[3]);
        // Weighting by alpha keeps the hidden colour of transparent pixels out of the average. A
        // value of 200 at alpha 128 enters as about 100.4; RGB rows count as opaque, so their
        // values stay unchanged.
        const float factor = alpha / 255.0F;
        out[0] = static_cast<float>(in[0]) * factor;
        out[1] = static_cast<float>(in[1]) * factor;
        out[2] = static_cast<float>(in[2]) * factor;
        out[3] = alpha;
    }
    for (std::size_t X = 0; X < m_spans.size(); ++X) {
        const Span &span = m_spans[X];
        float sum[channels] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < span.count; ++k) {
            const float weight = m_weights[span.weightsAt + k];
            const float *in =
                m_premultiplied.data() + (static_cast<std::size_t>(span.first) + k) * channels;
            for (std::size_t c = 0; c < channels; ++c) {
                sum[c] += in[c] * weight;
            }
        }
        std::copy(sum, sum + channels,
                  m_rowSum.begin() + static_cast<std::ptrdiff_t>(X * channels));
    }

    // The same exact units vertically: this row spans [y·th, (y+1)·th).
    const std::int64_t targetHeight = m_target.height;
    const std::int64_t top = m_sourceRow * targetHeight;
    const std::int64_t bottom = top + targetHeight;
    // One source row can finish several target rows when enlarging, or none when reducing. From
    // height 3 to 2, source row 1 spans [2, 4): it adds 1/3 to target row 0, which ends at 3 and
    // is written, then 1/3 to row 1, which ends at 6 and stays open.
    while (m_nextTargetRow < targetHeight) {
        const std::int64_t rowBegin = m_nextTargetRow * m_sourceHeight;
        const std::int64_t rowEnd = rowBegin + m_sourceHeight;
        const std::int64_t overlap = std::min(bottom, rowEnd) - std::max(top, rowBegin);
        // The overlap is 0 when the previous target row ended exactly at this source row's bottom;
        // the next one then begins with the next push.
        if (overlap > 0) {
            const auto weight = static_cast<float>(static_cast<double>(overlap) /
                                                   static_cast<double>(m_sourceHeight));
            for (std::size_t i = 0; i < m_accumulated.size(); ++i) {
                m_accumulated[i] += m_rowSum[i] * weight;
            }
        }
        // The target row reaches below this source row, so its partial sum is kept for the next
        // push.
        if (rowEnd > bottom) {
            break;
        }
        std::uint8_t *out = m_target.pixels.data() +
                            static_cast<std::size_t>(m_nextTargetRow) * m_accumulated.size();
        for (std::size_t i = 0; i < m_accumulated.size(); i += channels) {
            // Alpha is rounded first because it is the upper limit for the colours: a
            // premultiplied colour may not exceed its alpha, even by a rounding error.
            const float alpha = std::clamp(std::round(m_accumulated[i + 3]), 0.0F, 255.0F);
            for (std::size_t c = 0; c < 3; ++c) {
                out[i + c] = static_cast<std::uint8_t>(
                    std::clamp(std::round(m_accumulated[i + c]), 0.0F, alpha));
            }
            out[i + 3] = static_cast<std::uint8_t>(alpha);
        }
        // Cleared only once a row is written, so the next target row starts from zero.
        std::fill(m_accumulated.begin(), m_accumulated.end(), 0.0F);
        ++m_nextTargetRow;
    }
    // For the last source row, bottom equals sourceHeight × targetHeight, exactly where the last
    // target row ends. With integer units that row is therefore sure to be written.
    ++m_sourceRow;
}

} // namespace zorva::local
