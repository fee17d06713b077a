#pragma once

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

class QWidget;

namespace zorva::testing {

// Screenshot tests of widgets against reference PNGs kept beside the tests.
//
// Pinned: the design's bundled faces at 10 points unhinted, Fusion, 96 DPI, and whatever the caller
// freezes (time, reduce motion). A pixel matches when every channel is within `channelTolerance`;
// an image matches when at most `pixelFraction` of its pixels do not. A failure writes the actual
// and difference images beside the test program (or into ZORVA_SCREENSHOT_OUTPUT) and names
// them; a missing reference fails. References are written only by
// scripts/update-screenshots (ZORVA_UPDATE_SCREENSHOTS=1).
struct ScreenshotTolerance {
    int channelTolerance = 3;
    double pixelFraction = 0.005;
};

// Loads the pinned faces and style once; call before building the widgets.
void pinScreenshotEnvironment();

// Renders a widget at its current size into an image at the given device pixel ratio.
QImage renderWidget(QWidget &widget, double ratio);

// The smallest lossless form of `image` as a PNG holds it, with the pixels the comparison reads
// (ARGB32): a palette of at most 256 colours, else RGB when every pixel is opaque, else RGBA.
QImage referenceForm(const QImage &image);

// Writes `image` as a reference at `path`: its reference form at zlib's highest level.
bool saveReference(const QImage &image, const QString &path);

// Compares with <folder>/<name>.png, the folder relative to the checkout's root.
::testing::AssertionResult matchesReference(const QImage &actual, const QString &folder,
                                            const QString &name,
                                            ScreenshotTolerance tolerance = {});

// The share of pixels beyond the channel tolerance; 1 when the sizes differ.
double differingFraction(const QImage &a, const QImage &b, int channelTolerance,
                         QImage *difference = nullptr);

// One rendering of an entry in a test's table of scenes: which scene, which scheme, which ratio.
struct SceneShot {
    std::size_t scene = 0;
    const char *name = "";
    bool dark = false;
    int ratio = 1;
    // Whether the table is shot at several ratios, so that names carry the ratio.
    bool namesRatio = false;
};

// Every scene of the table (each with a `name`), light then dark, at each ratio.
template <class Scenes>
std::vector<SceneShot> sceneShots(const Scenes &scenes, std::initializer_list<int> ratios = {1}) {
    std::vector<SceneShot> all;
    std::size_t index = 0;
    for (const auto &scene : scenes) {
        for (const bool dark : {false, true}) {
            for (const int ratio : ratios) {
                all.push_back({index, scene.name, dark, ratio, ratios.size() > 1});
            }
        }
        ++index;
    }
    return all;
}

// The reference's file name: "<prefix><name>-<light|dark>", then "-<ratio>x" where names carry it.
QString referenceName(const SceneShot &shot, const QString &prefix = {});

// The test's name from the same parts, '-' written '_'.
std::string sceneShotName(const ::testing::TestParamInfo<SceneShot> &shot);

void PrintTo(const SceneShot &shot, std::ostream *os);

} // namespace zorva::testing
