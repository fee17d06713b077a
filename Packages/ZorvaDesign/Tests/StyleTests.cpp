#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QImage>
#include <QRegion>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// WCAG's relative luminance and contrast ratio.
double luminance(QColor color) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrast(QColor a, QColor b) {
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The thumb is told from its track at a glance, as a user interface part must be (3:1), in
// both schemes: at the top of a page it reads as at the top, not as the track's other end.
TEST(ZorvaStyle, TheScrollBarThumbStandsOutFromItsTrackInBothSchemes) {
    ZorvaStyle zorva;
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const int value : {0, 100}) {
            QWidget frame;
            auto *appearance = new ZorvaAppearance(&frame);
            appearance->setSchemeOverride(scheme);
            appearance->install(&frame);
            auto *bar = new QScrollBar(Qt::Vertical, &frame);
            bar->resize(14, 400);
            bar->setRange(0, 100);
            bar->setPageStep(20);
            bar->setValue(value);
            const QImage image = rendered(*bar, zorva, 1, {});
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = Qt::Vertical;
            option.minimum = 0;
            option.maximum = 100;
            option.pageStep = 20;
            option.sliderPosition = value;
            option.sliderValue = value;
            option.subControls = QStyle::SC_All;
            const QRect thumb = zorva.subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, bar);
            const QRect groove = zorva.subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarGroove, bar);
            // The thumb's middle, and the middle of the track's longer free end.
            const QPoint inThumb = thumb.center();
            const QPoint inTrack(groove.center().x(), value == 0
                                                          ? (thumb.bottom() + groove.bottom()) / 2
                                                          : (groove.top() + thumb.top()) / 2);
            EXPECT_GE(contrast(image.pixelColor(inThumb), image.pixelColor(inTrack)), 3.0)
                << (scheme == ColorScheme::dark ? "dark" : "light") << ", value " << value;
            // At the top, the thumb is at the top of the track.
            EXPECT_EQ(value == 0, thumb.top() - groove.top() < groove.bottom() - thumb.bottom());
        }
    }
}

// Painting part of a bar paints the pixels the whole bar has there.
TEST(ZorvaStyle, ScrollBarsPaintARegionAsTheWholeBar) {
    ZorvaStyle zorva;
    struct Case {
        Qt::Orientation orientation;
        QSize size;
        double ratio;
        QRegion region;
    };
    const Case cases[] = {
        {Qt::Vertical, {14, 870}, 1, QRegion(0, 301, 14, 57)},
        {Qt::Vertical, {14, 870}, 2, QRegion(0, 0, 14, 40) + QRegion(0, 700, 14, 170)},
        {Qt::Horizontal, {600, 14}, 1.5, QRegion(100, 0, 250, 14)},
    };
    for (const Case &c : cases) {
        for (const int value : {0, 37, 100}) {
            QScrollBar bar(c.orientation);
            bar.resize(c.size);
            bar.setRange(0, 100);
            bar.setPageStep(20);
            bar.setValue(value);
            const QImage whole = rendered(bar, zorva, c.ratio, {});
            const QImage part = rendered(bar, zorva, c.ratio, c.region);
            // The region is drawn from the target's origin on.
            const QPoint origin = c.region.boundingRect().topLeft();
            for (const QRect &rect : c.region) {
                const QRect pixels(rect.topLeft() * c.ratio, rect.size() * c.ratio);
                const QRect drawn((rect.topLeft() - origin) * c.ratio, rect.size() * c.ratio);
                EXPECT_TRUE(part.copy(drawn) == whole.copy(pixels))
                    << c.size.width() << "x" << c.size.height() << " at " << c.ratio << ", value "
                    << value << ", rect at " << rect.y();
            }
        }
    }
}

} // namespace styleTests
} // namespace
} // namespace zorva::design
