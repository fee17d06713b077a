/*
 * Turns TeX source into tintable images and keeps each outcome, so a formula is typeset once while
 * its entry lasts. On a miss, render calls typeset and stores what comes back, a failure included,
 * so a bad source is not tried again at every paint. The cache lock is not held while typesetting,
 * so two threads that miss on the same key may both do the work, and the later store wins.
 * Painting works from the finished image alone and does not touch the cache.
 */
#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Markdown/Math/MathTypesetter.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace zorva::ui {
namespace {

// Entries in the order they were stored; the oldest leave first once a limit is passed.
class MathCache {
public:
    static MathCache &shared() {
        static MathCache cache;
        return cache;
    }

    std::shared_ptr<const MathRenderer::Box> find(const std::string &key) {
        const std::lock_guard lock(m_mutex);
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : it->second->box;
    }

    void store(std::string key, std::shared_ptr<const MathRenderer::Box> box) {
        // Worked out before key and box are moved away. A failure costs just its key and the
        // entry. An image of 33 by 20 points has 66 by 40 pixels, stored in rows of 68 bytes, and
        // so adds 2720.
        const std::size_t cost =
            key.size() + sizeof(Entry) +
            (box->value ? static_cast<std::size_t>(box->value->image.sizeInBytes()) : 0);
        const std::lock_guard lock(m_mutex);
        ++m_typeset;
        if (const auto it = m_index.find(key); it != m_index.end()) {
            // A later store replaces the earlier box.
            m_bytes -= it->second->cost;
            m_entries.erase(it->second);
            m_index.erase(it);
        }
        m_entries.push_back({std::move(key), std::move(box), cost});
        // The index key views the string inside the list node, which stays put until it is erased,
        // so the entry has to be in the list first.
        m_index.emplace(m_entries.back().key, std::prev(m_entries.end()));
        m_bytes += cost;
        // A hit does not move an entry, so age alone decides what leaves. One entry survives the
        // byte limit, even if it is larger than the whole budget.
        while (m_entries.size() > MathRenderer::cacheCountLimit ||
               (m_bytes > MathRenderer::cacheByteLimit && m_entries.size() > 1)) {
            m_bytes -= m_entries.front().cost;
            m_index.erase(m_entries.front().key);
            m_entries.pop_front();
        }
    }

    MathRenderer::Statistics statistics() {
        const std::lock_guard lock(m_mutex);
        return {m_entries.size(), m_bytes, m_typeset};
    }

    void clear() {
        const std::lock_guard lock(m_mutex);
        // The index goes first because its keys view strings owned by the entries. The typeset
        // count is left running.
        m_index.clear();
        m_entries.clear();
        m_bytes = 0;
    }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const MathRenderer::Box> box;
        std::size_t cost;
    };

    std::mutex m_mutex;
    std::list<Entry> m_entries;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
    std::size_t m_bytes = 0;
    std::size_t m_typeset = 0;
};

} // namespace

double MathRenderer::sizeMatchingText(double textPoints) {
    // A font's pixel size follows the logical resolution of the screen, as text laid out off a
    // widget does.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    // 11 points at 96 dots per inch give 14.666..., kept as 14.67. The rounding also lets nearly
    // equal sizes share a cache key.
    return std::round(textPoints * dpi / 72.0 * 100) / 100;
}

std::string MathRenderer::cacheKey(std::string_view tex, double fontSize, bool display) {
    std::string key = display ? "D|" : "I|";
    key += core::numbers::shortest(fontSize);
    key += '|';
    key += tex;
    return key;
}

std::optional<RenderedMath> MathRenderer::render(std::string_view tex, double fontSize,
                                                 bool display) {
    std::string key = cacheKey(tex, fontSize, display);
    MathCache &cache = MathCache::shared();
    if (const auto box = cache.find(key)) {
        return box->value;
    }
    auto box = std::make_shared<Box>();
    box->value = typeset(tex, fontSize, display);
    cache.store(std::move(key), box);
    return box->value;
}

std::optional<RenderedMath> MathRenderer::typeset(std::string_view tex, double fontSize,
                                                  bool display) {
    // A text has no more characters than bytes, so the count is made just for sources whose byte
    // length is over the limit.
    if (tex.size() > maximumSourceCharacters &&
        core::text::characterCount(tex) > maximumSourceCharacters) {
        return std::nullopt;
    }
    math::MathTypesetter label;
    label.setDisplayErrorInline(false);
    label.setFontSize(fontSize);
    label.setMode(display ? math::MathTypesetter::Mode::display : math::MathTypesetter::Mode::text);
    label.setTextColor(Qt::black);
    label.setTextAlignment(math::MathTypesetter::Alignment::left);
    label.setLatex(std::string(tex));
    if (label.error()) {
        return std::nullopt;
    }
    const QSizeF needed = label.sizeThatFits();
    // Written as a negated conjunction so that a NaN size is refused as well.
    if (!(needed.width() > 0 && needed.height() > 0 && needed.width() < maximumWidth)) {
        return std::nullopt;
    }
    // The two extra points make room for the one-point left inset that layout applies: a width of
    // 30.4 becomes 33.
    const double width = std::ceil(needed.width()) + 2;
    const double height = std::ceil(needed.height()) + 2;
    label.layout(QRectF(0, 0, width, height));
    const auto &list = label.displayList();
    if (!list) {
        return std::nullopt;
    }
    QImage image(static_cast<int>(width) * 2, static_cast<int>(height) * 2, QImage::Format_Alpha8);
    if (image.isNull()) {
        return std::nullopt;
    }
    image.setDevicePixelRatio(2);
    // A new QImage has undefined contents. With the pixel ratio set to 2 beforehand, the painter
    // below draws in points.
    image.fill(0);
    {
        QPainter painter(&image);
        if (!painter.isActive()) {
            return std::nullopt;
        }
        list->draw(painter);
    }
    RenderedMath out;
    out.image = std::move(image);
    // Repeats the vertical centring of MathTypesetter::layout, so the two must change together.
    // Ascent 10, descent 4 and font size 20 in a height of 16 give 4 + (16 - 14) * 0.5 = 5.
    out.descent =
        list->descent + (height - std::max(list->ascent + list->descent, fontSize / 2)) * 0.5;
    out.size = QSizeF(width, height);
    return out;
}

MathRenderer::Statistics MathRenderer::statistics() {
    return MathCache::shared().statistics();
}

void MathRenderer::clearCache() {
    MathCache::shared().clear();
}

void MathRenderer::paint(QPainter &painter, const RenderedMath &math, QPointF topLeft,
                         const QColor &color) {
    // The ink is the image's alpha: fill the colour through it.
    QImage tinted(math.image.size(), QImage::Format_ARGB32_Premultiplied);
    // With equal ratios the mask below covers the tinted image pixel for pixel.
    tinted.setDevicePixelRatio(math.image.devicePixelRatio());
    tinted.fill(color);
    {
        QPainter mask(&tinted);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.drawImage(QPointF(0, 0), math.image);
    }
    painter.drawImage(topLeft, tinted);
}

} // namespace zorva::ui
