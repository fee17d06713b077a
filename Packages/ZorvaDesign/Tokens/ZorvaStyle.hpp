#pragma once

#include <QProxyStyle>

namespace zorva::design {

// Fusion, with scroll bars painted in bands of rows. The raster engine splits a blended fill
// taller than 96 device rows across its thread pool; for a scroll bar's few thousand pixels,
// waking those threads costs a millisecond and the fill itself microseconds. Each band paints
// the same operations on the same pixels as one pass would.
class ZorvaStyle final : public QProxyStyle {
public:
    ZorvaStyle();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;
};

// Makes `ZorvaStyle` the application's style, and lets the layout requests pending when a window
// is about to paint run first: a change that moves widgets then paints once, at its final
// geometry, instead of once before its layout and again after it.
void applyZorvaStyle();

} // namespace zorva::design
