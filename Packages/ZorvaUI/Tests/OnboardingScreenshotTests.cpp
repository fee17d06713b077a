// The onboarding pages against the reference PNGs in screenshots/, in both schemes, on the real
// application model and a store file in a private data folder.
#include "AppModelFixture.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Onboarding/OnboardingView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace onboardingScreenshotTests {

struct Shot {
    int page;
    bool dark;
};

const char *const pageNames[] = {"welcome", "privacy", "first-model"};

void PrintTo(const Shot &shot, std::ostream *os) {
    *os << pageNames[shot.page] << (shot.dark ? " dark" : " light");
}

class OnboardingScreenshots : public testing::AppModelFixture,
                              public ::testing::WithParamInterface<Shot> {};

TEST_P(OnboardingScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const Shot shot = GetParam();

    QWidget frame;
    auto *appearance = new design::ZorvaAppearance(&frame);
    appearance->setSchemeOverride(shot.dark ? design::ColorScheme::dark
                                            : design::ColorScheme::light);
    // A still sky.
    appearance->setReduceMotionOverride(true);
    appearance->install(&frame);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new OnboardingView(*model, &frame);
    layout->addWidget(view);
    frame.resize(760, 640);
    frame.show();
    for (int press = 0; press < shot.page; ++press)
        QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isAnimating(); }, 5000));
    QApplication::processEvents();

    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    const QString name = QStringLiteral("onboarding-%1-%2")
                             .arg(QString::fromLatin1(pageNames[shot.page]),
                                  shot.dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

std::vector<Shot> shots() {
    std::vector<Shot> all;
    for (int page = 0; page < OnboardingView::pageCount; ++page)
        for (const bool dark : {false, true})
            all.push_back({page, dark});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Pages, OnboardingScreenshots, ::testing::ValuesIn(shots()),
                         [](const ::testing::TestParamInfo<Shot> &shot) {
                             std::string name = pageNames[shot.param.page];
                             for (char &c : name)
                                 c = c == '-' ? '_' : c;
                             return name + (shot.param.dark ? "_dark" : "_light");
                         });

} // namespace onboardingScreenshotTests
} // namespace
} // namespace zorva::ui
