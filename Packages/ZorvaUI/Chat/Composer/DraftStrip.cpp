/*
 * Shows attachment drafts as a horizontal row of tiles and decodes image thumbnails in the
 * background. showDrafts() turns each draft into a key, carries over the entries whose key is
 * already shown and starts a decode for each new image. Both a changed list and a finished decode
 * end in rebuild(), which makes all tiles again from m_shown, so tiles hold nothing that must
 * survive. The decode gets its own copy of the bytes, and its result is applied on the strip's
 * thread to the entry that still has the same key.
 */
#include "ZorvaUI/Chat/Composer/DraftStrip.hpp"

#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"
#include "ZorvaUI/Shared/FutureJob.hpp"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace zorva::ui {

using design::ZorvaColor;
using persistence::AttachmentDraft;
using persistence::AttachmentKind;

namespace {

constexpr double cornerRadius = design::ZorvaRadius::md;
constexpr double chipSymbolSide = 20;
constexpr double chipPadding = design::ZorvaSpace::s6;
constexpr double chipSpacing = design::ZorvaSpace::xs;
constexpr double removeSymbolPoints = 18;

// Covers control characters, line and paragraph separators, and the marks, embeddings and isolates
// that steer text direction. A U+202E left in a name would draw the letters after it in reverse
// order.
bool hidden(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || scalar == 0x2028 ||
           scalar == 0x2029 || scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
           (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

// One draft: its image or file chip, with the remove button over the top trailing corner.
class DraftTile final : public QWidget {
public:
    // A pending image shows its empty square until its thumbnail is decoded.
    DraftTile(AttachmentKind kind, std::optional<QImage> thumbnail, bool pending,
              const QString &name, QWidget *parent)
        : QWidget(parent)
        , m_thumbnail(std::move(thumbnail))
        , m_pending(pending)
        , m_pdf(kind == AttachmentKind::pdf) {
        // An image whose decode failed has no thumbnail and is no longer pending, so it takes the
        // chip form with its name, like a file.
        const bool square = m_thumbnail || m_pending;
        const int width = square ? DraftStrip::imageSide : DraftStrip::chipWidth;
        const int height = square ? DraftStrip::imageSide : DraftStrip::chipHeight;
        m_body = QRectF(0, DraftStrip::overhang, width, height);
        // The body starts 8 down and ends 8 short of the right edge, leaving room for the remove
        // button to stick out. An image tile is thus 72 by 72 around a 64 square.
        setFixedSize(width + DraftStrip::overhang, height + DraftStrip::overhang);
        setObjectName(QStringLiteral("composer-draft"));
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::group);
        setAccessibleName(name);
        if (!square) {
            auto *label = new design::ZorvaText(name, design::ZorvaFont::micro(),
                                                ZorvaColor::textSecondary, this);
            label->setObjectName(QStringLiteral("composer-draft-name"));
            label->setMaxLines(2);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            const double top = m_body.top() + chipPadding + chipSymbolSide + chipSpacing;
            label->setGeometry(QRectF(m_body.left() + chipPadding, top,
                                      m_body.width() - 2 * chipPadding,
                                      m_body.bottom() - chipPadding - top)
                                   .toRect());
        }
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
        const QPainterPath shape = design::continuousRoundedRect(m_body, cornerRadius);
        painter.fillPath(shape, ZorvaColor::surfaceRaised.resolve(scheme));
        if (m_thumbnail) {
            // Fills the square, cropped to its middle.
            const QSizeF size = m_thumbnail->size();
            // The larger ratio covers the square. A 200 by 100 image has ratios 0.32 and 0.64;
            // 0.64 draws it 128 by 64, and the clip cuts 32 from either side.
            const double scale =
                std::max(m_body.width() / size.width(), m_body.height() / size.height());
            const QSizeF drawn = size * scale;
            const QRectF target(m_body.center().x() - drawn.width() / 2,
                                m_body.center().y() - drawn.height() / 2, drawn.width(),
                                drawn.height());
            painter.save();
            painter.setClipPath(shape);
            painter.drawImage(target, *m_thumbnail);
            painter.restore();
        } else if (!m_pending) {
            const QString symbol =
                m_pdf ? QStringLiteral("doc.richtext") : QStringLiteral("doc.text");
            painter.drawPixmap(
                QPointF(m_body.center().x() - chipSymbolSide / 2, m_body.top() + chipPadding),
                design::ZorvaSymbols::pixmap(symbol, chipSymbolSide,
                                             ZorvaColor::cyan.resolve(scheme),
                                             painter.device()->devicePixelRatioF()));
        }
        QPen border(ZorvaColor::stroke.resolve(scheme), 1);
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width so that the whole one-pixel border falls inside the body.
        painter.drawPath(
            design::continuousRoundedRect(m_body.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
    }

private:
    std::optional<QImage> m_thumbnail;
    bool m_pending;
    bool m_pdf;
    QRectF m_body;
};

} // namespace

DraftStrip::DraftStrip(RunnerScope &jobs, std::function<void(std::size_t)> onRemove,
                       QWidget *parent)
    : QScrollArea(parent)
    , m_jobs(jobs)
    , m_onRemove(std::move(onRemove))
    , m_row(new QWidget)
    , m_layout(new QHBoxLayout(m_row)) {
    setObjectName(QStringLiteral("composer-drafts"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    m_layout->setContentsMargins(
        design::margins(0, design::ZorvaSpace::sm, design::ZorvaSpace::sm, 0));
    m_layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // The row takes its size from its tiles and not from the viewport, so it can grow wider than
    // the strip and be scrolled.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(m_row);
    setFixedHeight(8 + chipHeight + overhang);
}

// Counts code points, not UTF-16 units, so a character outside the basic plane is never split. A
// name of exactly 256 is shown whole; one of 257 gets 256 and the ellipsis.
QString DraftStrip::shownName(const std::string &name) {
    QString shown;
    int length = 0;
    for (const char32_t scalar : QString::fromStdString(name).toUcs4()) {
        if (length == maxShownNameLength) {
            shown += QChar(0x2026);
            break;
        }
        shown += hidden(scalar) ? QString(QChar(0xFFFD)) : QString::fromUcs4(&scalar, 1);
        ++length;
    }
    return shown;
}

// Mixes at most the first and last 64 bytes, so the cost stays the same however large the file is.
// With 100 bytes the two runs overlap and 36 to 63 are mixed twice, which does no harm; with 64 or
// fewer the second loop does not run. The buffer's address is only compared, never read through,
// so a key may outlive its draft. Moving a draft keeps its buffer and so its key, while a copy
// that holds bytes gets a new one.
DraftStrip::Key DraftStrip::keyOf(const AttachmentDraft &draft) {
    std::uint64_t edges = 1469598103934665603ULL;
    const std::size_t size = draft.data.size();
    const auto mix = [&](std::size_t at) { edges = (edges ^ draft.data[at]) * 1099511628211ULL; };
    for (std::size_t at = 0; at < std::min<std::size_t>(size, 64); ++at) {
        mix(at);
    }
    for (std::size_t at = size > 64 ? size - 64 : size; at < size; ++at) {
        mix(at);
    }
    return {draft.data.data(), size, edges, draft.kind, draft.filename};
}

void DraftStrip::showDrafts(const std::vector<AttachmentDraft> &drafts) {
    std::vector<Key> keys;
    keys.reserve(drafts.size());
    for (const AttachmentDraft &draft : drafts) {
        keys.push_back(keyOf(draft));
    }
    const bool same =
        std::equal(keys.begin(), keys.end(), m_shown.begin(), m_shown.end(),
                   [](const Key &key, const Shown &shown) { return key == shown.key; });
    // Leaving here keeps the tiles and any decode in progress untouched, which makes repeated
    // calls with an unchanged list cheap.
    if (same) {
        return;
    }
    std::vector<Shown> next;
    next.reserve(drafts.size());
    for (std::size_t index = 0; index < drafts.size(); ++index) {
        const AttachmentDraft &draft = drafts[index];
        // Matched by key and not by position: when the first of three drafts goes, the other two
        // keep their thumbnails, or their pending state, at their new places.
        const auto kept = std::find_if(m_shown.begin(), m_shown.end(),
                                       [&](const Shown &old) { return old.key == keys[index]; });
        if (kept != m_shown.end()) {
            next.push_back(*kept);
            continue;
        }
        Shown shown{keys[index], std::nullopt, draft.kind == AttachmentKind::image};
        if (shown.pending) {
            // The result is delivered through the event loop, so it finds the new entry in m_shown
            // although that list is replaced only further down.
            decode(keys[index], draft.data);
        }
        next.push_back(std::move(shown));
    }
    m_shown = std::move(next);
    rebuild();
}

void DraftStrip::decode(const Key &key, const std::vector<std::uint8_t> &data) {
    ++m_decodes;
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        std::optional<QImage> thumbnail;
        try {
            // result() rethrows what the worker threw. A failure is treated as no thumbnail, so
            // the tile stops waiting and becomes a chip.
            thumbnail = watcher->future().result();
        } catch (...) {
            thumbnail.reset();
        }
        // Looked up again by key because the list may have changed or been reordered during the
        // decode, so an index or iterator kept from then could point at another draft.
        const auto shown = std::find_if(m_shown.begin(), m_shown.end(),
                                        [&](const Shown &s) { return s.key == key && s.pending; });
        // Gone meanwhile: nothing to show.
        if (shown != m_shown.end()) {
            shown->thumbnail = std::move(thumbnail);
            // Cleared even without a thumbnail, and before the rebuild, since the new tile picks
            // its shape from this flag.
            shown->pending = false;
            rebuild();
        }
    });
    // The bytes are copied: the draft may go while its thumbnail is made.
    watcher->setFuture(runAsFuture<std::optional<QImage>>(
        m_jobs, [bytes = data] { return ImageLoader::thumbnail(bytes, thumbnailPixel); }));
}

std::size_t DraftStrip::pendingDecodes() const {
    return static_cast<std::size_t>(
        std::count_if(m_shown.begin(), m_shown.end(), [](const Shown &s) { return s.pending; }));
}

void DraftStrip::rebuild() {
    // Later, as the press of a tile's remove button may be what changed the list.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *tile = item->widget()) {
            // Hidden at once, as the old tile stays a child of the row until the event loop
            // deletes it and would otherwise be drawn among the new ones.
            tile->hide();
            tile->deleteLater();
        }
        // takeAt() gives up the layout item but does not delete it, and deleting the item leaves
        // its widget alone.
        delete item;
    }
    for (std::size_t index = 0; index < m_shown.size(); ++index) {
        QWidget *tile = makeTile(m_shown[index], index);
        m_layout->addWidget(tile, 0, Qt::AlignVCenter);
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
    }
    m_row->adjustSize();
}

// The click handler captures the draft's position, which stays right because any change to the
// list makes all tiles again with fresh positions.
QWidget *DraftStrip::makeTile(const Shown &shown, std::size_t index) {
    const QString name = shownName(shown.key.filename);
    auto *tile = new DraftTile(shown.key.kind, shown.thumbnail, shown.pending, name, m_row);
    auto *remove =
        new design::SymbolButton(QStringLiteral("xmark.circle.fill"), tr("Remove %1").arg(name),
                                 removeSymbolPoints, ZorvaColor::onAccent, tile);
    remove->setDisc(removeSymbolPoints, ZorvaColor::textTertiary);
    remove->setObjectName(QStringLiteral("composer-remove"));
    // Lines the button's right edge up with the tile's, at the very top, so it reaches over the
    // body's corner into the overhang.
    remove->move(tile->width() - design::SymbolButton::hitSide, 0);
    connect(remove, &design::SymbolButton::clicked, this, [this, index] { m_onRemove(index); });
    return tile;
}

// Reads the layout and not the row's children, so the buttons come in draft order and tiles
// waiting for deletion are left out.
std::vector<design::SymbolButton *> DraftStrip::removeButtons() const {
    std::vector<design::SymbolButton *> buttons;
    for (int at = 0; at < m_layout->count(); ++at) {
        if (QWidget *tile = m_layout->itemAt(at)->widget()) {
            buttons.push_back(tile->findChild<design::SymbolButton *>());
        }
    }
    return buttons;
}

} // namespace zorva::ui
