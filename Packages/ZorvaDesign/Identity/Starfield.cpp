#include "ZorvaDesign/Identity/Starfield.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Identity/SplitMix64.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace zorva::design {
namespace {

void paintGlow(QPainter &painter, const QRectF &bounds, QPointF unit, double radius, QColor color) {
    const QPointF centre(bounds.left() + unit.x() * bounds.width(),
                         bounds.top() + unit.y() * bounds.height());
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, color);
    color.setAlpha(0);
    gradient.setColorAt(1.0, color);
    // Beyond its radius the glow is fully transparent: fill only the pixels it can reach.
    const QRectF reach(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter.fillRect(bounds.intersected(QRectF(reach.toAlignedRect())), gradient);
}

// Still pictures kept for the newest few looks, within a byte budget.
constexpr std::size_t keptStillCount = 4;
constexpr qint64 keptStillBytes = qint64{32} << 20;

qint64 bytesOf(const QPixmap &picture) {
    return qint64{picture.width()} * picture.height() * ((picture.depth() + 7) / 8);
}

} // namespace

Starfield::Starfield(double density, bool twinkle, std::uint64_t seed, QWidget *parent)
    : QWidget(parent)
    , m_density(density)
    , m_twinkle(twinkle)
    , m_seed(seed)
    , m_timeline(this, 1000 / 12, [this] { return moving(); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::hidden);
}

void Starfield::setDensity(double density) {
    m_density = density;
    update();
}

void Starfield::setGlows(bool glows) {
    m_glows = glows;
    update();
}

int Starfield::starCount(double width, double height, double density) {
    const double n = width * height / areaPerStar * density;
    if (!std::isfinite(n) || !(n > 0) || !(width > 0) || !(height > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(n, static_cast<double>(maxStars)));
}

std::vector<Starfield::Star> Starfield::stars(double width, double height, double density,
                                              std::uint64_t seed, double time, ColorScheme scheme) {
    const int n = starCount(width, height, density);
    std::vector<Star> result;
    result.reserve(static_cast<std::size_t>(n));
    const bool dark = scheme == ColorScheme::dark;
    const QColor base = dark ? QColor(Qt::white) : ZorvaColor::indigo.resolve(scheme);
    SplitMix64 random(seed);
    random.next(); // the first output is discarded
    for (int i = 0; i < n; ++i) {
        const double ux = random.unit();
        const double uy = random.unit();
        const double u = random.unit();
        double alpha = dark ? 0.16 + 0.55 * u : 0.10 + 0.22 * u;
        if (time > 0 && i % 9 == 0) {
            alpha *= 0.55 + 0.45 * (0.5 + 0.5 * std::sin(1.3 * time + i));
        }
        QColor color = base;
        color.setAlphaF(static_cast<float>(alpha));
        result.push_back({QPointF(width * ux, height * uy), 1.3 * u * u + 0.4, color});
    }
    return result;
}

void Starfield::paint(QPainter &painter, const QRectF &bounds, double density, std::uint64_t seed,
                      double time, ColorScheme scheme, bool reduceTransparency) {
    const bool dark = scheme == ColorScheme::dark;
    painter.fillRect(bounds, ZorvaColor::background.resolve(scheme));
    if (!reduceTransparency) {
        paintGlow(painter, bounds, {0.12, 0.02}, 420,
                  ZorvaColor::violet.resolve(scheme, dark ? 0.2 : 0.1));
        paintGlow(painter, bounds, {0.95, 0.3}, 360,
                  ZorvaColor::cyan.resolve(scheme, dark ? 0.12 : 0.07));
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const Star &star : stars(bounds.width(), bounds.height(), density, seed, time, scheme)) {
        painter.setBrush(star.color);
        painter.drawEllipse(star.centre + bounds.topLeft(), star.radius, star.radius);
    }
    painter.restore();
}

namespace {

// Shared by every backdrop of the process (GUI thread only): a view made again at a size and
// look already drawn reuses the picture instead of allocating and drawing a window-sized one in
// its first frame.
struct KeptStill {
    Starfield::StillKey key;
    QPixmap picture;
};

std::deque<KeptStill> &keptStills() {
    static std::deque<KeptStill> kept;
    // Let go of them with the application, not after it.
    static const bool released = [] {
        qAddPostRoutine([] { keptStills().clear(); });
        return true;
    }();
    static_cast<void>(released);
    return kept;
}

std::deque<KeptStill>::iterator findStill(const Starfield::StillKey &key) {
    std::deque<KeptStill> &kept = keptStills();
    return std::find_if(kept.begin(), kept.end(), [&](const KeptStill &k) { return k.key == key; });
}

// The newest first, within the count and byte budget.
void keepNewest(const Starfield::StillKey &key, const QPixmap &picture) {
    std::deque<KeptStill> &kept = keptStills();
    kept.push_front({key, picture});
    qint64 bytes = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        bytes += bytesOf(kept[i].picture);
        if (i > 0 && (i >= keptStillCount || bytes > keptStillBytes)) {
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i), kept.end());
            break;
        }
    }
}

} // namespace

QImage Starfield::drawStill(const StillKey &key) {
    // Opaque, in the format of a screen's pixmap, so that it becomes one without a conversion.
    QImage picture(key.size * key.ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(key.ratio);
    QPainter still(&picture);
    paint(still, QRectF(QPointF(0, 0), QSizeF(key.size)), key.density, key.seed, 0, key.scheme,
          key.reduceTransparency || !key.glows);
    return picture;
}

void Starfield::keepStill(const StillKey &key, QImage still) {
    if (!keepsStill(key)) {
        keepNewest(key, QPixmap::fromImage(std::move(still)));
    }
}

bool Starfield::keepsStill(const StillKey &key) {
    return findStill(key) != keptStills().end();
}

QPixmap Starfield::stillPicture(const StillKey &key) {
    std::deque<KeptStill> &kept = keptStills();
    if (const auto found = findStill(key); found != kept.end()) {
        KeptStill hit = std::move(*found);
        kept.erase(found);
        kept.push_front(std::move(hit));
        return kept.front().picture;
    }
    const QPixmap picture = QPixmap::fromImage(drawStill(key));
    keepNewest(key, picture);
    return picture;
}

bool Starfield::moving() const {
    return m_twinkle && isVisible() && !ZorvaAppearance::of(this).reduceMotion();
}

void Starfield::paintEvent(QPaintEvent *event) {
    const ZorvaAppearance &appearance = ZorvaAppearance::of(this);
    const bool move = moving();
    m_timeline.sync();
    QPainter painter(this);
    if (move) {
        paint(painter, QRectF(rect()), m_density, m_seed, Timeline::now(), appearance.colorScheme(),
              appearance.reduceTransparency() || !m_glows);
        return;
    }
    // The ratio of the device painted on (a screen, or an image at another ratio).
    const double ratio = painter.device()->devicePixelRatioF();
    const StillKey key{
        size(), ratio,  appearance.colorScheme(), appearance.reduceTransparency(), m_density,
        m_seed, m_glows};
    if (m_still.isNull() || !(key == m_stillKey)) {
        m_still = stillPicture(key);
        m_stillKey = key;
    }
    // One rectangle at a time: through a clip of several, the picture would be filled span by
    // span, handed out to worker threads.
    for (const QRect &dirty : event->region()) {
        painter.setClipRect(dirty);
        painter.drawPixmap(0, 0, m_still);
    }
}

} // namespace zorva::design
