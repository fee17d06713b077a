/*
 * Draws a grid of provider logos and compares it with stored reference images, in the light and
 * the dark scheme, each at pixel ratios 1 and 2. Each shot clears the logo cache, sets the scheme,
 * fills a frame with one row per logo size, shows it and renders it to an image. The rows hold the
 * same eight logos, so a difference between rows comes from the size alone.
 */
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Shared/LogoCatalog.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zorva::ui {
namespace {
namespace logoScreenshotTests {

using core::ProviderKind;
using design::ColorScheme;

// A mark whose image the resources lack: drawn as its provider's symbol.
class MissingImageLogo final : public QWidget {
public:
    // The widget's size is cut to whole pixels while painting keeps the exact side: at 17.5 the
    // widget is 17 pixels square and the mark's rectangle 17.5.
    explicit MissingImageLogo(double side)
        : m_side(side) {
        setFixedSize(static_cast<int>(side), static_cast<int>(side));
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Calls the static paint directly because the logo widget takes its mark from the catalog,
        // which would not hand out an asset that does not exist.
        ProviderLogo::paint(painter, QRectF(0, 0, m_side, m_side),
                            LogoCatalog::Mark{"not-shipped", true, "Nobody"}, ProviderKind::xAI,
                            design::ZorvaAppearance::of(this).colorScheme());
    }

private:
    double m_side;
};

// One row per size: a template mark, colour marks (flat and with gradients), a wide mark, the
// three symbols of the kinds without marks and a mark without an image.
void addRow(QVBoxLayout &rows, double side) {
    // Made without a parent: adding it to the rows at the end gives it and its widgets to the
    // frame that owns them.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The on-device kind has no mark of its own, so this one is found through "Llama" in the
    // model's name.
    core::ModelInfo llama{.ref = core::ModelRef(ProviderKind::mlx, "mlx-community/Llama-3.2-1B"),
                          .source = core::MetadataSource::user()};
    row->addWidget(new ProviderLogo(ProviderKind::openAI, side));
    row->addWidget(new ProviderLogo(ProviderKind::google, side));
    row->addWidget(new ProviderLogo(llama, side));
    row->addWidget(new ProviderLogo(core::ModelRef(ProviderKind::openRouter, "ibm/granite-3"),
                                    std::nullopt, side));
    row->addWidget(new ProviderLogo(ProviderKind::custom, side));
    // Same provider kind as the llama model, but nothing in this name matches, so the kind's
    // symbol is drawn.
    row->addWidget(
        new ProviderLogo(core::ModelRef(ProviderKind::mlx, "acme/thing"), std::nullopt, side));
    row->addWidget(new ProviderLogo(ProviderKind::appleFoundation, side));
    row->addWidget(new MissingImageLogo(side));
    // Takes up the spare width so that the logos stay packed to the left at their fixed sizes.
    row->addStretch();
    rows.addLayout(row);
}

struct Shot {
    bool dark;
    int ratio;
};

void PrintTo(const Shot &shot, std::ostream *os) {
    *os << (shot.dark ? "dark " : "light ") << shot.ratio << "x";
}

class LogoScreenshots : public ::testing::TestWithParam<Shot> {};

TEST_P(LogoScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const Shot shot = GetParam();
    // Images cached by an earlier shot, perhaps in another scheme or ratio, must not reach this
    // one, or the result would depend on the order of the tests.
    ProviderLogo::clearCache();
    QWidget frame;
    // A named local, so that it lives until the rendering and the comparison are done.
    const testing::ApplicationScheme shownScheme(shot.dark ? ColorScheme::dark
                                                           : ColorScheme::light);
    frame.setAutoFillBackground(true);
    auto *rows = new QVBoxLayout(&frame);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(10);
    // The fractional side covers rounding, which the whole sizes cannot show.
    for (const double side : {40.0, 28.0, 17.5}) {
        addRow(*rows, side);
    }
    frame.resize(frame.sizeHint());
    frame.show();
    // Lets pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, shot.ratio);
    // Scheme and ratio are both in the name, as in "logos-dark-2x", so each shot has its own
    // reference.
    const QString name = QStringLiteral("logos-%1-%2x")
                             .arg(shot.dark ? QStringLiteral("dark") : QStringLiteral("light"))
                             .arg(shot.ratio);
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

INSTANTIATE_TEST_SUITE_P(Schemes, LogoScreenshots,
                         ::testing::Values(Shot{false, 1}, Shot{true, 1}, Shot{false, 2},
                                           Shot{true, 2}),
                         [](const ::testing::TestParamInfo<Shot> &shot) {
                             return std::string(shot.param.dark ? "dark" : "light") +
                                    std::to_string(shot.param.ratio) + "x";
                         });

} // namespace logoScreenshotTests
} // namespace
} // namespace zorva::ui
