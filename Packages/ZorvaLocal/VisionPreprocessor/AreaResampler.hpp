#pragma once

#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace zorva::local {

// Shrinks an image fed one row at a time, each target pixel the average of the source area it
// covers, so a decoder never has to hold the whole source. Works on premultiplied values.
class AreaResampler {
public:
    enum class Layout {
        rgb,  // 3 bytes a pixel
        rgba, // 4 bytes a pixel, straight alpha
    };

    AreaResampler(std::int64_t sourceWidth, std::int64_t sourceHeight, std::int64_t targetWidth,
                  std::int64_t targetHeight);

    // The next source row, `sourceWidth` pixels.
    void push(const std::uint8_t *row, Layout layout);
    [[nodiscard]] bool complete() const noexcept { return m_nextTargetRow == m_target.height; }
    // The target, once every source row is in.
    [[nodiscard]] BitmapImage take() { return std::move(m_target); }

private:
    struct Span {
        std::int64_t first = 0;
        std::size_t weightsAt = 0;
        std::size_t count = 0;
    };

    std::int64_t m_sourceWidth;
    std::int64_t m_sourceHeight;
    std::int64_t m_sourceRow = 0;
    std::int64_t m_nextTargetRow = 0;
    std::vector<Span> m_spans;
    std::vector<float> m_weights;
    std::vector<float> m_premultiplied;
    std::vector<float> m_rowSum;
    std::vector<float> m_accumulated;
    BitmapImage m_target;
};

} // namespace zorva::local
