#pragma once

namespace zorva::design {

// Spacing in points, in declaration order.
struct ZorvaSpace {
    static constexpr double xxs = 2;
    static constexpr double xs = 4;
    static constexpr double sm = 8;
    static constexpr double md = 12;
    static constexpr double lg = 16;
    static constexpr double xl = 20;
    static constexpr double xxl = 28;
    static constexpr double xxxl = 40;
    static constexpr double hit = 44;
    static constexpr double iconSmall = 16;
    static constexpr double icon = 24;
    static constexpr double s6 = 6;
    static constexpr double s10 = 10;
    static constexpr double s14 = 14;
    static constexpr double page = 16;
};

} // namespace zorva::design
