#pragma once

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QColor;
class QPainter;

namespace zorva::ui {

// A typeset formula: an alpha-only template image at two pixels per point, whose ink is
// tinted with the foreground colour when painted.
struct RenderedMath {
    QImage image;
    // Points from the image's bottom edge to the formula's baseline.
    double descent = 0;
    // The image's size in points.
    QSizeF size;

    // Points from the image's top edge to the baseline.
    [[nodiscard]] double ascent() const { return size.height() - descent; }
};

// Typesets formulas into images and keeps them, failures included, in one process-wide cache.
class MathRenderer {
public:
    // One cache entry: absent when the formula cannot be typeset.
    struct Box {
        std::optional<RenderedMath> value;
    };

    struct Statistics {
        std::size_t entries = 0;
        std::size_t bytes = 0;
        // Formulas typeset since the process started (cache misses).
        std::size_t typeset = 0;
    };

    // Entry limits of the cache: the count rule first, then a byte budget.
    static constexpr std::size_t cacheCountLimit = 600;
    static constexpr std::size_t cacheByteLimit = std::size_t{64} << 20;
    // Longer sources and wider formulas are never drawn.
    static constexpr std::size_t maximumSourceCharacters = 3999;
    static constexpr double maximumWidth = 20000;

    // The typeset formula, or none when it cannot be typeset; cached by style, size and source.
    [[nodiscard]] static std::optional<RenderedMath> render(std::string_view tex, double fontSize,
                                                            bool display);

    // The size to typeset a formula at so that it matches text whose font is `textPoints`
    // typographic points: the typesetter counts in the layout's units, one to a logical pixel,
    // the way the text's font is drawn on the screen. In hundredths.
    [[nodiscard]] static double sizeMatchingText(double textPoints);

    // "D" or "I", "|", the size in its shortest round-trip form, "|", the source.
    [[nodiscard]] static std::string cacheKey(std::string_view tex, double fontSize, bool display);

    [[nodiscard]] static Statistics statistics();
    // Empties the cache (tests and benchmarks start from a cold cache).
    static void clearCache();

    // Paints a rendering's ink in one colour, its top-left corner at `topLeft` (points).
    static void paint(QPainter &painter, const RenderedMath &math, QPointF topLeft,
                      const QColor &color);

private:
    [[nodiscard]] static std::optional<RenderedMath> typeset(std::string_view tex, double fontSize,
                                                             bool display);
};

} // namespace zorva::ui
