#include "GalleryPages.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::gallery {
namespace {

// The sections kept as references: controls, not pages.
const char *const referenced[] = {"buttons",        "badges",        "metrics",
                                  "marks",          "notices",       "toasts",
                                  "symbol-buttons", "sheet-buttons", "toggle-chips"};

GallerySection sectionNamed(const QString &name) {
    for (const GallerySection &section : gallerySections()) {
        if (section.name == name) {
            return section;
        }
    }
    ADD_FAILURE() << "no gallery section " << name.toStdString();
    return {};
}

void pin() {
    testing::pinScreenshotEnvironment();
    design::Timeline::setFrozenTime(0.0);
    design::ZorvaAppearance::application().setReduceMotionOverride(true);
}

struct Shot {
    const char *section;
    bool dark;
    int ratio;
};

class GalleryScreenshots : public ::testing::TestWithParam<Shot> {};

TEST_P(GalleryScreenshots, MatchesItsReference) {
    pin();
    const Shot shot = GetParam();
    const GallerySection section = sectionNamed(QString::fromLatin1(shot.section));
    ASSERT_TRUE(section.make);
    std::unique_ptr<QWidget> frame(sectionInScheme(section, shot.dark));
    frame->show();
    QApplication::processEvents();
    const QImage image = testing::renderWidget(*frame, shot.ratio);
    const QString name =
        QStringLiteral("%1-%2-%3x")
            .arg(section.name, shot.dark ? QStringLiteral("dark") : QStringLiteral("light"))
            .arg(shot.ratio);
    EXPECT_TRUE(testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

std::vector<Shot> shots() {
    std::vector<Shot> all;
    for (const char *section : referenced) {
        for (const bool dark : {false, true}) {
            for (const int ratio : {1, 2}) {
                all.push_back({section, dark, ratio});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Sections, GalleryScreenshots, ::testing::ValuesIn(shots()),
                         [](const ::testing::TestParamInfo<Shot> &shot) {
                             std::string name = shot.param.section;
                             for (char &c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name + (shot.param.dark ? "_dark_" : "_light_") +
                                    (shot.param.ratio == 2 ? "2x" : "1x");
                         });

TEST(GalleryPage, BuildsEverySectionInBothSchemes) {
    pin();
    std::unique_ptr<QWidget> page(makeGalleryPage(nullptr));
    for (const GallerySection &section : gallerySections()) {
        EXPECT_NE(page->findChild<QWidget *>(section.name + QStringLiteral("-light")), nullptr);
        EXPECT_NE(page->findChild<QWidget *>(section.name + QStringLiteral("-dark")), nullptr);
    }
}

TEST(ScreenshotHarness, ToleranceCountsPixelsBeyondTheChannelLimit) {
    QImage a(100, 100, QImage::Format_ARGB32);
    a.fill(qRgb(10, 10, 10));
    QImage b = a;
    b.setPixel(0, 0, qRgb(13, 10, 10)); // within 3
    EXPECT_EQ(testing::differingFraction(a, b, 3), 0.0);
    b.setPixel(1, 0, qRgb(14, 10, 10));
    EXPECT_DOUBLE_EQ(testing::differingFraction(a, b, 3), 0.0001);
    EXPECT_EQ(testing::differingFraction(a, QImage(10, 10, QImage::Format_ARGB32), 3), 1.0);
    const auto missing = testing::matchesReference(a, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   QStringLiteral("no-such-reference"));
    if (qEnvironmentVariableIsEmpty("ZORVA_UPDATE_SCREENSHOTS")) {
        EXPECT_FALSE(missing);
        EXPECT_NE(std::string(missing.message()).find("update-screenshots"), std::string::npos);
    }
}

} // namespace
} // namespace zorva::gallery
