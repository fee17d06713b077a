/*
 * Renders a fixed column of display formulas as one widget and compares the picture with a stored
 * reference, for light and dark schemes at pixel ratios 1 and 2. One parameter picks the colours,
 * the render scale and the reference name, so a picture is compared with the reference of its own
 * variant. The environment is pinned before the first widget is created, and the frame is sized
 * and shown before it is rendered.
 */
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/Math/MathBlockView.hpp"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui {
namespace {
namespace mathScreenshotTests {

// A sheet of display formulas covering the layout rules, and one the typesetter rejects.
const char *const sheet[] = {
    "x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}",
    "\\sum_{n=1}^{\\infty} \\frac{1}{n^2} = \\frac{\\pi^2}{6} \\quad \\int_0^1 x^2 \\, dx",
    "\\left( \\begin{matrix} a & b \\\\ c & d \\end{matrix} \\right) \\begin{cases} x & x > 0 \\\\ "
    "-x & \\text{otherwise} \\end{cases}",
    "\\hat{\\theta} = \\arg\\max_{\\theta} \\mathcal{L}(\\theta) \\quad \\overbrace{a + b}^{n} "
    "\\xrightarrow{f} \\mathbb{R}^n",
    "\\begin{aligned} f(x) &= (x+1)^2 \\\\ &= x^2 + 2x + 1 \\end{aligned} \\quad \\boxed{E = mc^2}",
    "\\frac{1}{2 \\undefined",
};

struct Shot {
    bool dark;
    int ratio;
};

class MathSheetScreenshots : public ::testing::TestWithParam<Shot> {};

TEST_P(MathSheetScreenshots, MatchesItsReference) {
    zorva::testing::pinScreenshotEnvironment();
    const Shot shot = GetParam();
    const auto scheme = shot.dark ? design::ColorScheme::dark : design::ColorScheme::light;
    auto frame = std::make_unique<QWidget>();
    // The frame is a plain QWidget that knows nothing of the scheme, so its palette is filled from
    // the same one the formula views get; auto-fill then makes Qt paint that background.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, design::ZorvaColor::surface.resolve(scheme));
    palette.setColor(QPalette::Base, design::ZorvaColor::surface.resolve(scheme));
    palette.setColor(QPalette::Text, design::ZorvaColor::textPrimary.resolve(scheme));
    palette.setColor(QPalette::WindowText, design::ZorvaColor::textPrimary.resolve(scheme));
    frame->setPalette(palette);
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(12, 12, 12, 12);
    for (const char *tex : sheet) {
        layout->addWidget(new MathBlockView(tex, 17, scheme, frame.get()));
    }
    // The width is fixed and the height follows the content, so a formula that grows taller
    // changes the image size too.
    frame->resize(560, frame->sizeHint().height());
    frame->show();
    QApplication::processEvents();
    const QImage image = zorva::testing::renderWidget(*frame, shot.ratio);
    const QString name = QStringLiteral("math-sheet-%1-%2x")
                             .arg(shot.dark ? QStringLiteral("dark") : QStringLiteral("light"))
                             .arg(shot.ratio);
    EXPECT_TRUE(
        zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

INSTANTIATE_TEST_SUITE_P(Sheet, MathSheetScreenshots,
                         ::testing::Values(Shot{false, 1}, Shot{false, 2}, Shot{true, 1},
                                           Shot{true, 2}),
                         [](const ::testing::TestParamInfo<Shot> &shot) {
                             // GoogleTest needs these names unique and made of letters, digits and
                             // underscores, hence dark_2x here beside dark-2x in the image name.
                             return std::string(shot.param.dark ? "dark_" : "light_") +
                                    (shot.param.ratio == 2 ? "2x" : "1x");
                         });

} // namespace mathScreenshotTests
} // namespace
} // namespace zorva::ui
