#pragma once

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace zorva::testing {

// Screenshot tests of widgets against reference PNGs kept beside the tests.
//
// Pinned: the design's bundled faces at 10 points unhinted, Fusion, 96 DPI, and whatever the caller
// freezes (time, reduce motion). A pixel matches when every channel is within `channelTolerance`;
// an image matches when at most `pixelFraction` of its pixels do not. A failure writes the actual
// and difference images and names them; a missing reference fails. References are written only by
// scripts/update-screenshots (ZORVA_UPDATE_SCREENSHOTS=1).
struct ScreenshotTolerance {
    int channelTolerance = 3;
    double pixelFraction = 0.005;
};

// Loads the pinned faces and style once; call before building the widgets.
void pinScreenshotEnvironment();

// Renders a widget at its current size into an image at the given device pixel ratio.
QImage renderWidget(QWidget &widget, double ratio);

// Compares with <referenceDir>/<name>.png.
::testing::AssertionResult matchesReference(const QImage &actual, const QString &referenceDir,
                                            const QString &name,
                                            ScreenshotTolerance tolerance = {});

// The share of pixels beyond the channel tolerance; 1 when the sizes differ.
double differingFraction(const QImage &a, const QImage &b, int channelTolerance,
                         QImage *difference = nullptr);

} // namespace zorva::testing
