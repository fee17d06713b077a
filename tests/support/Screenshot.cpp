/*
 * Draws widgets into images and holds them against stored PNGs or, in update mode, writes those
 * PNGs anew. A test pins the style, font and locale first, renders a widget, then hands the image
 * and a name to matchesReference. That either saves the image in a compact lossless form, or loads
 * the stored one, counts the pixels that stray too far and on a mismatch leaves the actual image
 * in an output folder. The only state kept between calls is that of the one-time style setup and
 * Qt's own defaults.
 */
#include "Screenshot.hpp"

#include "TestPaths.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace zorva::testing {
namespace {

bool updating() {
    const char *value = std::getenv("ZORVA_UPDATE_SCREENSHOTS");
    // Only the exact text "1" turns updating on; unset, empty, "0" or "true" all leave the
    // comparison in force.
    return value != nullptr && QByteArray(value) == "1";
}

// Failure files go beside the test program, in the build tree, whatever folder it runs in.
QString outputDir() {
    const char *value = std::getenv("ZORVA_SCREENSHOT_OUTPUT");
    // An empty variable counts as unset. A relative path in it is resolved against the working
    // directory, unlike the default.
    const QString dir = value != nullptr && *value != '\0'
                            ? QString::fromLocal8Bit(value)
                            : QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("screenshot-failures"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

void pinScreenshotEnvironment() {
    // The initialiser of a local static runs on the first call only; later calls just set the
    // locale again.
    static const bool done = [] {
        design::applyZorvaStyle();
        design::settleLayoutsBeforePaint();
        QFont font = design::ZorvaFont::general();
        font.setPointSizeF(10);
        font.setHintingPreference(QFont::PreferNoHinting);
        QApplication::setFont(font);
        return true;
    }();
    (void)done;
    // Dates and counts in one locale, whatever the machine's.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
}

QString referenceName(const SceneShot &shot, const QString &prefix) {
    QString name = prefix + QString::fromUtf8(shot.name) +
                   (shot.dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
    // A scene "menu", dark, at ratio 2 with the prefix "chat-" gives "chat-menu-dark-2x", or
    // "chat-menu-dark" without namesRatio.
    if (shot.namesRatio) {
        name += QStringLiteral("-%1x").arg(shot.ratio);
    }
    return name;
}

std::string sceneShotName(const ::testing::TestParamInfo<SceneShot> &shot) {
    std::string name = shot.param.name;
    // GoogleTest allows no '-' in a parameter's name and wants each name unique in its suite, so
    // scenes "a-b" and "a_b" would collide here.
    std::replace(name.begin(), name.end(), '-', '_');
    name += shot.param.dark ? "_dark" : "_light";
    if (shot.param.namesRatio) {
        name += "_" + std::to_string(shot.param.ratio) + "x";
    }
    return name;
}

// GoogleTest finds this overload through the argument's namespace and uses it in messages in place
// of a byte dump.
void PrintTo(const SceneShot &shot, std::ostream *os) {
    *os << shot.name << (shot.dark ? " dark" : " light");
    if (shot.namesRatio) {
        *os << ' ' << shot.ratio << 'x';
    }
}

QImage referenceForm(const QImage &image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QList<QRgb> colours;
    QHash<QRgb, uchar> indexOf;
    bool opaque = true;
    for (int row = 0; row < argb.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(argb.constScanLine(row));
        for (int col = 0; col < argb.width(); ++col) {
            opaque = opaque && qAlpha(p[col]) == 255;
            // Stops collecting once a 257th colour is stored, which proves that no palette fits.
            // The index of that entry wraps from 256 to 0, but the map is read only when there are
            // at most 256 colours.
            if (colours.size() <= 256 && !indexOf.contains(p[col])) {
                indexOf.insert(p[col], static_cast<uchar>(colours.size()));
                colours.push_back(p[col]);
            }
        }
    }
    if (colours.size() > 256) {
        // RGB32 holds no alpha, so it loses nothing only when every pixel's alpha is 255.
        return opaque ? argb.convertToFormat(QImage::Format_RGB32) : argb;
    }
    QImage indexed(argb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(colours);
    // A new QImage has a default resolution of its own, so the source's is carried over.
    indexed.setDotsPerMeterX(argb.dotsPerMeterX());
    indexed.setDotsPerMeterY(argb.dotsPerMeterY());
    for (int row = 0; row < argb.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(argb.constScanLine(row));
        // One byte per pixel, an index into the colour table. Rows are fetched singly because
        // QImage pads them to four bytes.
        uchar *d = indexed.scanLine(row);
        for (int col = 0; col < argb.width(); ++col) {
            d[col] = indexOf.value(p[col]);
        }
    }
    return indexed;
}

bool saveReference(const QImage &image, const QString &path) {
    QImageWriter writer(path, "png");
    // The PNG writer's quality 0 is zlib's highest level.
    writer.setQuality(0);
    return writer.write(referenceForm(image));
}

QImage renderWidget(QWidget &widget, double ratio) {
    // QSize times a double rounds each side to the nearest pixel: 101x50 at 1.5 becomes 152x75.
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // Must be set before rendering, so that painting in the widget's logical units covers the
    // whole image at ratios above 1.
    image.setDevicePixelRatio(ratio);
    // A new QImage's pixels are uninitialised; what the widget leaves unpainted would be random.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

double differingFraction(const QImage &a, const QImage &b, int channelTolerance,
                         QImage *difference) {
    // Two null images have equal sizes, so they need their own test, which also keeps the division
    // below from a zero divisor. `difference` is left untouched here.
    if (a.size() != b.size() || a.isNull()) {
        return 1.0;
    }
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    QImage diff(x.size(), QImage::Format_ARGB32);
    diff.fill(Qt::black);
    qint64 beyond = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        auto *d = reinterpret_cast<QRgb *>(diff.scanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = std::abs(qRed(p[col]) - qRed(q[col]));
            const int dg = std::abs(qGreen(p[col]) - qGreen(q[col]));
            const int db = std::abs(qBlue(p[col]) - qBlue(q[col]));
            const int da = std::abs(qAlpha(p[col]) - qAlpha(q[col]));
            // The worst channel decides, not the sum. With a tolerance of 3, channels off by 3, 3,
            // 3 and 0 still match and are drawn grey; one channel off by 4 counts and is drawn
            // magenta. Equal pixels stay black.
            const int worst = std::max({dr, dg, db, da});
            if (worst > channelTolerance) {
                ++beyond;
                d[col] = qRgb(255, 0, 255);
            } else if (worst > 0) {
                d[col] = qRgb(80, 80, 80);
            }
        }
    }
    if (difference != nullptr) {
        *difference = diff;
    }
    return static_cast<double>(beyond) / static_cast<double>(x.width() * x.height());
}

::testing::AssertionResult matchesReference(const QImage &actual, const QString &folder,
                                            const QString &name, ScreenshotTolerance tolerance) {
    const QString referenceDir =
        QDir(QString::fromStdString(testsupport::sourceRoot().string())).filePath(folder);
    const QString reference = QDir(referenceDir).absoluteFilePath(name + QStringLiteral(".png"));
    // The copy shares its pixels until changed, so the caller's image keeps its own ratio.
    QImage stored = actual;
    stored.setDevicePixelRatio(1.0);
    // Nothing is compared in this mode: a successful write passes, whatever the old reference
    // held.
    if (updating()) {
        QDir().mkpath(referenceDir);
        if (!saveReference(stored, reference)) {
            return ::testing::AssertionFailure() << "could not write " << reference.toStdString();
        }
        return ::testing::AssertionSuccess();
    }
    const QString hint = QStringLiteral(" (scripts/update-screenshots regenerates it)");
    if (!QFileInfo::exists(reference)) {
        return ::testing::AssertionFailure()
               << "missing reference " << reference.toStdString() << hint.toStdString();
    }
    // A file that exists but cannot be decoded gives a null image, which differingFraction scores
    // as 1.
    const QImage expected(reference);
    QImage difference;
    const double fraction =
        differingFraction(stored, expected, tolerance.channelTolerance, &difference);
    // At the default 0.005, a 200x100 image passes with 100 of its 20000 pixels beyond the
    // tolerance and fails with 101.
    if (fraction <= tolerance.pixelFraction) {
        return ::testing::AssertionSuccess();
    }
    const QString out = outputDir();
    const QString actualPath = QDir(out).absoluteFilePath(name + QStringLiteral(".actual.png"));
    const QString diffPath = QDir(out).absoluteFilePath(name + QStringLiteral(".diff.png"));
    stored.save(actualPath);
    // Still null when the sizes differed or the reference could not be decoded.
    if (!difference.isNull()) {
        difference.save(diffPath);
    }
    // Numbers through QString, which formats the same in every locale.
    const QString message =
        QStringLiteral("%1: %2 % of pixels differ beyond %3 (allowed %4 %); size %5x%6 against "
                       "%7x%8; reference %9, actual %10, difference %11")
            .arg(name)
            .arg(fraction * 100, 0, 'f', 3)
            .arg(tolerance.channelTolerance)
            .arg(tolerance.pixelFraction * 100, 0, 'f', 3)
            .arg(stored.width())
            .arg(stored.height())
            .arg(expected.width())
            .arg(expected.height())
            .arg(reference, actualPath, diffPath);
    return ::testing::AssertionFailure() << (message + hint).toStdString();
}

} // namespace zorva::testing
