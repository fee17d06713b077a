#pragma once

namespace zorva::design {

// Corner radii in points. `pill` is a plain 999, clamped to half the shape by the path. Painting
// code takes every corner from here; a shape whose corner follows its size (half its height, a
// share of a logo's side) says so where it is drawn.
struct ZorvaRadius {
    static constexpr double sm = 8;
    static constexpr double md = 12;
    static constexpr double lg = 18;
    static constexpr double xl = 24;
    static constexpr double bubble = 20;
    static constexpr double pill = 999;
};

} // namespace zorva::design
