#pragma once

#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace zorva::design {

// The star backdrop: the background colour, two soft glows (not under reduce transparency)
// and a deterministic sky of up to 260 stars from a seeded SplitMix64. Twinkling redraws 12
// times a second while shown, unless motion is reduced; a still sky paints a cached picture.
// Decorative: hidden from assistive technology.
class Starfield : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxStars = 260;
    static constexpr double areaPerStar = 5200.0;

    struct Star {
        QPointF centre;
        double radius = 0;
        QColor color; // with its opacity
    };

    explicit Starfield(double density = 1.0, bool twinkle = false, std::uint64_t seed = 7,
                       QWidget *parent = nullptr);

    void setDensity(double density);
    // Without its glows the backdrop is the background colour and the stars alone, for a view
    // whose middle paints only those.
    void setGlows(bool glows);
    [[nodiscard]] bool glows() const { return m_glows; }
    [[nodiscard]] double density() const { return m_density; }
    [[nodiscard]] bool twinkle() const { return m_twinkle; }
    [[nodiscard]] std::uint64_t seed() const { return m_seed; }
    [[nodiscard]] bool isTwinkling() const { return m_timeline.isRunning(); }

    // n = w × h / 5200 × density, clamped to 0…260 before it becomes an integer; a density or
    // size that is not a finite positive number gives no stars.
    static int starCount(double width, double height, double density);
    // The sky of one moment; t = 0 is the still picture.
    static std::vector<Star> stars(double width, double height, double density, std::uint64_t seed,
                                   double time, ColorScheme scheme);
    static void paint(QPainter &painter, const QRectF &bounds, double density, std::uint64_t seed,
                      double time, ColorScheme scheme, bool reduceTransparency);

    // What the still picture of a backdrop depends on: its size, the ratio of the device it is
    // painted on and its look.
    struct StillKey {
        QSize size;
        double ratio = 0;
        ColorScheme scheme = ColorScheme::light;
        bool reduceTransparency = false;
        double density = 0;
        std::uint64_t seed = 0;
        bool glows = true;
        friend bool operator==(const StillKey &, const StillKey &) = default;
    };
    // The still picture for `key`, drawn on any thread.
    [[nodiscard]] static QImage drawStill(const StillKey &key);
    // GUI thread: keeps a still drawn ahead of time, so that the first backdrop shown with that
    // look paints it instead of drawing one.
    static void keepStill(const StillKey &key, QImage still);
    [[nodiscard]] static bool keepsStill(const StillKey &key);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] bool moving() const;
    // The still picture for `key`, drawn or taken from the ones kept for the whole process.
    [[nodiscard]] static QPixmap stillPicture(const StillKey &key);

    double m_density;
    bool m_twinkle;
    std::uint64_t m_seed;
    bool m_glows = true;
    Timeline m_timeline;
    QPixmap m_still;
    StillKey m_stillKey;
};

} // namespace zorva::design
