#pragma once

#include "ZorvaDesign/Identity/Starfield.hpp"

class QSize;
class QWidget;

namespace zorva::design {

// Puts the still star backdrop (seed 7, no twinkle, density `stars`) behind `view`, kept under
// its other children and sized to it. Returns the backdrop, owned by the view.
Starfield *zorvaBackdrop(QWidget *view, double stars);

// The still picture such a backdrop paints at `size` in a view inside `host` (whose screen and
// appearance it shares).
[[nodiscard]] Starfield::StillKey backdropStill(const QWidget &host, QSize size, double stars);

} // namespace zorva::design
