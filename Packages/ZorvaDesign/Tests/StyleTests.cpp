#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QImage>
#include <QRegion>
#include <QScrollBar>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::design {
namespace {
namespace styleTests {

// Renders `bar` in `style` over a translucent ground, as a window's backing store would.
QImage rendered(QScrollBar &bar, QStyle &style, double ratio, const QRegion &region) {
    bar.setStyle(&style);
    QImage image(bar.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(40, 60, 90, 120));
    bar.render(&image, QPoint(), region);
    return image;
}

// Banded painting is a performance measure only: every pixel is the one Fusion paints.
TEST(ZorvaStyle, ScrollBarsPaintExactlyAsFusion) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ZorvaStyle zorva;
    struct Case {
        Qt::Orientation orientation;
        QSize size;
        double ratio;
        QRegion region; // empty: the whole bar
    };
    const Case cases[] = {
        {Qt::Vertical, {14, 870}, 1, {}},
        {Qt::Vertical, {14, 870}, 2, {}},
        {Qt::Vertical, {15, 95}, 1, {}},
        {Qt::Vertical, {15, 96}, 1, {}},
        {Qt::Vertical, {14, 641}, 1.5, {}},
        {Qt::Vertical, {14, 870}, 1, QRegion(0, 301, 14, 57)},
        {Qt::Vertical, {14, 870}, 2, QRegion(0, 0, 14, 40) + QRegion(0, 700, 14, 170)},
        {Qt::Horizontal, {600, 14}, 1, {}},
        {Qt::Horizontal, {600, 120}, 2, {}},
    };
    for (const Case &c : cases) {
        for (const int value : {0, 37, 100}) {
            QScrollBar bar(c.orientation);
            bar.resize(c.size);
            bar.setRange(0, 100);
            bar.setPageStep(20);
            bar.setValue(value);
            const QImage expected = rendered(bar, *fusion, c.ratio, c.region);
            const QImage actual = rendered(bar, zorva, c.ratio, c.region);
            EXPECT_TRUE(actual == expected)
                << c.size.width() << "x" << c.size.height() << " at " << c.ratio << ", value "
                << value << ", region " << c.region.boundingRect().y();
        }
    }
}

} // namespace styleTests
} // namespace
} // namespace zorva::design
