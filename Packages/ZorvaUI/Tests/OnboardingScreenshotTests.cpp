// The onboarding pages against the reference PNGs in screenshots/, in both schemes, on the real
// application model and a store file in a private data folder.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Onboarding/OnboardingView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iterator>

namespace zorva::ui {
namespace {
namespace onboardingScreenshotTests {

struct Page {
    const char *name;
};

// In the order the continue button walks them.
const Page pages[] = {{"welcome"}, {"privacy"}, {"first-model"}};
static_assert(std::size(pages) == OnboardingView::pageCount);

class OnboardingScreenshots : public testing::AppModelFixture,
                              public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(OnboardingScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const ::zorva::testing::SceneShot shot = GetParam();

    QWidget frame;
    // A still sky.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new OnboardingView(*model, &frame);
    layout->addWidget(view);
    frame.resize(760, 640);
    frame.show();
    for (int press = 0; press < static_cast<int>(shot.scene); ++press)
        QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isAnimating(); }, 5000));
    QApplication::processEvents();

    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    const QString name = ::zorva::testing::referenceName(shot, QStringLiteral("onboarding-"));
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

INSTANTIATE_TEST_SUITE_P(Pages, OnboardingScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(pages)),
                         ::zorva::testing::sceneShotName);

} // namespace onboardingScreenshotTests
} // namespace
} // namespace zorva::ui
