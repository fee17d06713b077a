#pragma once

class QWidget;

namespace zorva::design {

class Starfield;

// Puts the still star backdrop (seed 7, no twinkle, density `stars`) behind `view`, kept under
// its other children and sized to it. Returns the backdrop, owned by the view.
Starfield *zorvaBackdrop(QWidget *view, double stars);

} // namespace zorva::design
