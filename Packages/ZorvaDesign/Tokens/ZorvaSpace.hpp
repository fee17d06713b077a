#pragma once

#include <QMargins>

namespace zorva::design {

// Spacing in points, in declaration order. A point is one layout pixel.
//
// Every gap and margin of a layout is written from these tokens, so that a change of rhythm is
// one change here. Layouts take whole pixels: `pixels` gives a gap, `margins` the margins from
// one token (every side), two (left and right, then top and bottom) or four (left, top, right,
// bottom, as `QMargins` takes them):
//     column->setSpacing(design::pixels(design::ZorvaSpace::sm));
//     card->setContentsMargins(design::margins(design::ZorvaSpace::lg));
//     bar->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
// A layout without margins says `setContentsMargins(0, 0, 0, 0)`, one without gaps
// `setSpacing(0)`. A size that no token gives is a named constant, built from the tokens it adds
// up where it is a sum (a row's padding, logo and gap), with a word on why it stands apart; a
// named constant never restates a token's value. TokenUseTests holds ZorvaDesign and ZorvaUI to
// this.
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

// Points in whole layout pixels, rounded half away from zero.
constexpr int pixels(double points) {
    return points < 0 ? -static_cast<int>(-points + 0.5) : static_cast<int>(points + 0.5);
}

constexpr QMargins margins(double all) {
    return {pixels(all), pixels(all), pixels(all), pixels(all)};
}

constexpr QMargins margins(double horizontal, double vertical) {
    return {pixels(horizontal), pixels(vertical), pixels(horizontal), pixels(vertical)};
}

constexpr QMargins margins(double left, double top, double right, double bottom) {
    return {pixels(left), pixels(top), pixels(right), pixels(bottom)};
}

} // namespace zorva::design
