#pragma once

#include "ZorvaUI/Markdown/Math/MathDisplayList.hpp"
#include "ZorvaUI/Markdown/Math/MathList.hpp"

namespace zorva::ui::math {

// Lays a math list out by TeX's rules for math (styles, atom spacing, scripts, fractions,
// radicals, limits, accents, delimiters, arrays), with the metrics and constants of the math
// font. Sizes are in points for a base size in points.
class MathLayout {
public:
    [[nodiscard]] static MathDisplayList layout(const MathList &list, double fontSize,
                                                MathStyle style);
};

} // namespace zorva::ui::math
