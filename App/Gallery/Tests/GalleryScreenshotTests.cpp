/*
 * Compares rendered gallery sections with stored reference images, and tests the comparison
 * helpers themselves. The parameterised test draws each listed section in both schemes at two
 * pixel ratios, after pin has fixed the environment, the animation time and the motion setting.
 * Further tests build the whole page, measure the pixel tolerance, write and re-read images with
 * known colours, and check where the files of a failed comparison end up. Setting
 * ZORVA_UPDATE_SCREENSHOTS turns off the checks that expect a comparison to fail.
 */
#include "GalleryPages.hpp"
#include "Screenshot.hpp"
#include "TestPaths.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zorva::gallery {
namespace {

// The sections kept as references: controls, not pages.
const char *const referenced[] = {"buttons",        "badges",        "metrics",
                                  "marks",          "notices",       "toasts",
                                  "symbol-buttons", "sheet-buttons", "toggle-chips"};

// Returns a copy, because the list it searches is a temporary. An unknown name is recorded as a
// failure without stopping the test, and the empty section that comes back has no make function,
// which callers must not call.
GallerySection sectionNamed(const QString &name) {
    for (const GallerySection &section : gallerySections()) {
        if (section.name == name) {
            return section;
        }
    }
    ADD_FAILURE() << "no gallery section " << name.toStdString();
    return {};
}

// Call this before building a section, so that it is built and drawn under the fixed settings.
// They are process-wide and are not put back afterwards, so a test that draws calls it for itself
// instead of relying on test order.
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
    // Ends the test for an unknown section, where calling the empty function would throw.
    ASSERT_TRUE(section.make);
    std::unique_ptr<QWidget> frame(sectionInScheme(section, shot.dark));
    frame->show();
    // Lets the events queued by show, such as layout and polishing, run before the picture is
    // taken.
    QApplication::processEvents();
    const QImage image = testing::renderWidget(*frame, shot.ratio);
    // Badges in dark at ratio 2 gives "badges-dark-2x". The window test uses the same pattern to
    // pick its reference.
    const QString name =
        QStringLiteral("%1-%2-%3x")
            .arg(section.name, shot.dark ? QStringLiteral("dark") : QStringLiteral("light"))
            .arg(shot.ratio);
    EXPECT_TRUE(testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

// Nine sections, two schemes and two ratios make 36 shots. A Shot keeps only a pointer to the
// section's name, which is sound because the names are string literals.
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
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so hyphens are replaced: symbol-buttons in dark at ratio 2
                             // becomes "symbol_buttons_dark_2x".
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
    // No button is clicked here, so a null holder is enough.
    std::unique_ptr<QWidget> page(makeGalleryPage(nullptr));
    for (const GallerySection &section : gallerySections()) {
        EXPECT_NE(page->findChild<QWidget *>(section.name + QStringLiteral("-light")), nullptr);
        EXPECT_NE(page->findChild<QWidget *>(section.name + QStringLiteral("-dark")), nullptr);
    }
}

TEST(ScreenshotHarness, ToleranceCountsPixelsBeyondTheChannelLimit) {
    QImage a(100, 100, QImage::Format_ARGB32);
    a.fill(qRgb(10, 10, 10));
    // The two images share their pixels until the first write, which gives b its own copy and
    // leaves a unchanged.
    QImage b = a;
    b.setPixel(0, 0, qRgb(13, 10, 10)); // within 3
    EXPECT_EQ(testing::differingFraction(a, b, 3), 0.0);
    // Red is now 4 away from 10, one past the limit of 3, so a single pixel out of 10,000 counts:
    // 0.0001.
    b.setPixel(1, 0, qRgb(14, 10, 10));
    EXPECT_DOUBLE_EQ(testing::differingFraction(a, b, 3), 0.0001);
    // Images of different sizes count as wholly different.
    EXPECT_EQ(testing::differingFraction(a, QImage(10, 10, QImage::Format_ARGB32), 3), 1.0);
    const auto missing = testing::matchesReference(a, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   QStringLiteral("no-such-reference"));
    if (qEnvironmentVariableIsEmpty("ZORVA_UPDATE_SCREENSHOTS")) {
        EXPECT_FALSE(missing);
        EXPECT_NE(std::string(missing.message()).find("update-screenshots"), std::string::npos);
    }
}

struct ReferenceCase {
    const char *name;
    std::function<QImage()> make;
    // How the file stores it: "palette", "rgb" or "rgba"; null where its colours decide.
    const char *stored;
};

// A new QImage starts with undefined pixels, so it has to be cleared before anything is drawn on
// it.
QImage premultiplied(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Every pixel its own colour, opaque or with an alpha that runs along the row.
QImage gradient(bool translucent) {
    // The 64 by 48 pixels give 3,072 different colours, far more than the 256 a palette can hold.
    // The largest values stay below 256: at x 63, red is 252 and the translucent alpha is 229.
    QImage image(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y,
                           qRgba(x * 4, y * 5, (x + y) % 256, translucent ? 40 + x * 3 : 255));
        }
    }
    return image;
}

std::vector<ReferenceCase> referenceCases() {
    return {
        {"twoOpaqueColours",
         [] {
             QImage image(64, 48, QImage::Format_RGB32);
             image.fill(qRgb(250, 250, 250));
             // The painter is a temporary that ends with this statement, so painting is finished
             // before the image is returned.
             QPainter(&image).fillRect(8, 8, 20, 10, qRgb(20, 90, 200));
             return image;
         },
         "palette"},
        {"translucentAntialiasedText",
         [] {
             QImage image = premultiplied(120, 40);
             QPainter painter(&image);
             painter.setRenderHint(QPainter::Antialiasing);
             painter.setBrush(QColor(30, 120, 220, 160));
             painter.setPen(Qt::NoPen);
             painter.drawEllipse(4, 4, 30, 30);
             return image;
         },
         "palette"},
        {"everyGreyOnce",
         [] {
             // Uses exactly 256 colours, the most an 8-bit palette can hold, so this is the
             // boundary case.
             QImage image(256, 4, QImage::Format_RGB32);
             for (int y = 0; y < image.height(); ++y) {
                 for (int x = 0; x < image.width(); ++x) {
                     image.setPixel(x, y, qRgb(x, x, x));
                 }
             }
             return image;
         },
         "palette"},
        {"manyOpaqueColours", [] { return gradient(false); }, "rgb"},
        {"manyTranslucentColours", [] { return gradient(true); }, "rgba"},
        {"renderedSection",
         [] {
             pin();
             std::unique_ptr<QWidget> frame(
                 sectionInScheme(sectionNamed(QStringLiteral("badges")), true));
             frame->show();
             QApplication::processEvents();
             QImage image = testing::renderWidget(*frame, 2);
             // An image read from a file has a ratio of 1, so the rendered one is brought to the
             // same before the two are compared.
             image.setDevicePixelRatio(1.0);
             return image;
         },
         nullptr},
    };
}

// A file with few colours may be read as indexed, grey or one-bit, and all three count as a
// palette. Formats not listed fall under "rgba".
const char *storedForm(QImage::Format format) {
    switch (format) {
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Mono:
        return "palette";
    case QImage::Format_RGB32:
        return "rgb";
    default:
        return "rgba";
    }
}

TEST(ScreenshotHarness, ReferencesKeepEveryComparedPixelInTheSmallestForm) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const ReferenceCase &c : referenceCases()) {
        SCOPED_TRACE(c.name);
        const QImage image = c.make();
        const QString path = folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        ASSERT_TRUE(testing::saveReference(image, path));
        QImageReader reader(path);
        if (c.stored != nullptr) {
            // The format is asked for before read, while the reader is still at the start of the
            // file.
            EXPECT_STREQ(storedForm(reader.imageFormat()), c.stored);
        }
        const QImage back = reader.read();
        ASSERT_EQ(back.size(), image.size());
        // Exactly the pixels the comparison reads, not merely within its tolerance.
        EXPECT_EQ(testing::differingFraction(image, back, 0), 0.0);
        // The same image saved by Qt directly sets the upper limit for the size of the reference
        // file.
        const QString plain =
            folder.filePath(QString::fromLatin1(c.name) + QStringLiteral("-plain.png"));
        ASSERT_TRUE(image.save(plain));
        EXPECT_LE(QFile(path).size(), QFile(plain).size());
    }
}

TEST(ScreenshotHarness, FailureFilesLandBesideTheProgramNotInTheCheckout) {
    if (!qEnvironmentVariableIsEmpty("ZORVA_UPDATE_SCREENSHOTS")) {
        GTEST_SKIP() << "references are being written";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage expected(20, 10, QImage::Format_RGB32);
    expected.fill(Qt::white);
    ASSERT_TRUE(testing::saveReference(expected, folder.filePath(QStringLiteral("mismatch.png"))));
    // White against black differs in every pixel, so no tolerance can make the comparison pass.
    QImage actual = expected;
    actual.fill(Qt::black);

    // Run as from the checkout's root, with no output folder named.
    const bool named = qEnvironmentVariableIsSet("ZORVA_SCREENSHOT_OUTPUT");
    // The value alone cannot tell an unset variable from an empty one, so named decides whether it
    // is put back.
    const QByteArray output = qgetenv("ZORVA_SCREENSHOT_OUTPUT");
    qunsetenv("ZORVA_SCREENSHOT_OUTPUT");
    const QString before = QDir::currentPath();
    const QString checkout = QString::fromStdString(testsupport::sourceRoot().string());
    ASSERT_TRUE(QDir::setCurrent(checkout));
    const auto result =
        testing::matchesReference(actual, folder.path(), QStringLiteral("mismatch"));
    QDir::setCurrent(before);
    if (named) {
        qputenv("ZORVA_SCREENSHOT_OUTPUT", output);
    }

    EXPECT_FALSE(result);
    const QDir failures(QApplication::applicationDirPath() +
                        QStringLiteral("/screenshot-failures"));
    for (const QString &file :
         {QStringLiteral("mismatch.actual.png"), QStringLiteral("mismatch.diff.png")}) {
        // Each file must exist beside the program, be named by its full path in the message and be
        // absent from the checkout.
        EXPECT_TRUE(failures.exists(file)) << file.toStdString();
        EXPECT_NE(std::string(result.message()).find(failures.filePath(file).toStdString()),
                  std::string::npos);
        const QString stray = QDir(checkout).filePath(QStringLiteral("screenshots/") + file);
        EXPECT_FALSE(QFile::exists(stray)) << stray.toStdString();
        // Clears up in both places, so a file left by this run cannot decide the result of the
        // next one.
        QFile::remove(stray);
        QFile::remove(failures.filePath(file));
    }
}

} // namespace
} // namespace zorva::gallery
