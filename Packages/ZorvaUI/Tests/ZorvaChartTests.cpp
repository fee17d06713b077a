/*
 * Checks that a chart calls its owner's restyle function with the current colour scheme, at once
 * and after a change, and that it passes on its accessibility texts.
 */
#include "ApplicationScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace zorva::ui {
namespace {
namespace zorvaChartTests {

// The owner's colours follow the scheme: restyled at once and after each change of the
// application's scheme.
TEST(ZorvaChart, RestylesOnEverySchemeChangeAndSpeaksItsTexts) {
    // Declared first, so it outlasts the frame and the chart that the frame owns.
    const testing::ApplicationScheme shownScheme(design::ColorScheme::light);
    QWidget frame;
    auto *chart = new ZorvaChart(&frame);
    std::vector<design::ColorScheme> seen;
    chart->setRestyle([&](design::ColorScheme scheme) { seen.push_back(scheme); });
    // No events have run yet, so this call came from setRestyle() itself.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen.back(), design::ColorScheme::light);

    design::ZorvaAppearance::application().setSchemeOverride(design::ColorScheme::dark);
    QApplication::processEvents();
    // One change may restyle more than once; only the last scheme seen has to be right.
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen.back(), design::ColorScheme::dark);
    EXPECT_EQ(chart->scheme(), design::ColorScheme::dark);

    chart->setAccessibility(QStringLiteral("Speed"), QStringLiteral("1. A, warm: 2.0"));
    EXPECT_EQ(chart->accessibleName(), QStringLiteral("Speed"));
    EXPECT_EQ(chart->accessibleDescription(), QStringLiteral("1. A, warm: 2.0"));
}

} // namespace zorvaChartTests
} // namespace
} // namespace zorva::ui
