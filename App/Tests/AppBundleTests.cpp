// The Linux bundle: the committed hicolor icons are what the icon tool draws now, and an install
// into a private prefix holds the program with its login check program beside it, a valid
// desktop entry and every icon.
#include "Icon/AppIcon.hpp"
#include "TestPaths.hpp"
#include "WindowProbe.hpp"

#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path appSource = zorva::testsupport::sourcePath("App");
const std::string appID = "ai.haldrunek.tevk.zorva";

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q),
                                qAlpha(p) - qAlpha(q)}) {
                largest = std::max(largest, std::abs(d));
            }
        }
    }
    return largest;
}

std::string quoted(const fs::path &path) {
    return "'" + path.string() + "'";
}

TEST(AppIcon, TheCommittedIconsAreTheToolsDrawing) {
    for (const int side : zorva::app::appIconSizes) {
        SCOPED_TRACE(side);
        const fs::path file = appSource / "Icons/hicolor" /
                              (std::to_string(side) + "x" + std::to_string(side)) / "apps" /
                              (appID + ".png");
        const QImage committed(QString::fromStdString(file.string()));
        ASSERT_FALSE(committed.isNull()) << file;
        const QImage drawn = zorva::app::appIconImage(side);
        ASSERT_EQ(committed.size(), drawn.size());
        const QImage a = committed.convertToFormat(QImage::Format_ARGB32);
        const QImage b = drawn.convertToFormat(QImage::Format_ARGB32);
        // Rasteriser rounding may differ by a step between processors.
        EXPECT_LE(largestDifference(a, b), 2) << "run zorva-icon App/Icons/hicolor";
        // Not blank: the tile fills the corners' inside and the mark its centre.
        EXPECT_EQ(qAlpha(a.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(a.pixel(side / 2, side / 2)), 255);
    }
    QFile svg(QString::fromStdString(
        (appSource / "Icons/hicolor/scalable/apps" / (appID + ".svg")).string()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_EQ(svg.readAll(), zorva::app::appIconSVG()) << "run zorva-icon App/Icons/hicolor";
}

TEST(AppBundle, AnInstallHoldsTheProgramAValidEntryAndEveryIcon) {
    std::string root = "/tmp/zorva-install-test-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    const fs::path prefix = fs::path(root) / "prefix with space";
    const std::string install = zorva::apptests::commandOutput(
        (std::string(ZORVA_CMAKE) + " --install " + quoted(zorva::testsupport::buildRoot()) +
         " --prefix " + quoted(prefix) + " 2>&1; echo status=$?")
            .c_str());
    EXPECT_NE(install.find("status=0"), std::string::npos) << install;

    EXPECT_TRUE(fs::is_regular_file(prefix / "bin/zorva"));
    // The lock screen runs it from beside the program: installed, it checks on rules it is
    // given (here an account without a password).
    const fs::path check = prefix / "bin/zorva-login-check";
    ASSERT_TRUE(fs::is_regular_file(check));
    const fs::path rules = fs::path(root) / "pam";
    fs::create_directories(rules);
    std::ofstream(rules / "zorva")
        << "auth required pam_permit.so\naccount required pam_permit.so\n";
    EXPECT_EQ(zorva::apptests::commandOutput(
                  (quoted(check) + " zorva " + quoted(rules) + " </dev/null").c_str()),
              "no-password\n");
    const fs::path entry = prefix / "share/applications" / (appID + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    const std::string validation = zorva::apptests::commandOutput(
        ("desktop-file-validate " + quoted(entry) + " 2>&1; echo status=$?").c_str());
    EXPECT_EQ(validation, "status=0\n");
    for (const int side : zorva::app::appIconSizes) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        EXPECT_TRUE(
            fs::is_regular_file(prefix / "share/icons/hicolor" / size / "apps" / (appID + ".png")))
            << size;
    }
    EXPECT_TRUE(
        fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps" / (appID + ".svg")));

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace
