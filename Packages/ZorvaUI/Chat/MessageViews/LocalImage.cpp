/*
 * Decodes an image file to a thumbnail in the background and paints it filling a rectangle, over a
 * plain surface until the picture arrives. Each load gets its own watcher, and a result is taken
 * only from the current one, so a changed path cannot be overwritten by an earlier decode.
 */
#include "ZorvaUI/Chat/MessageViews/LocalImage.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"

#include <QFutureWatcher>
#include <QPainter>

#include <algorithm>

namespace zorva::ui {

LocalImage::LocalImage(std::filesystem::path url, RunnerScope *jobs, QWidget *parent)
    : QWidget(parent)
    , m_url(std::move(url))
    , m_jobs(jobs) {
    load();
}

// The watcher is a child: destroyed with the tile, it delivers nothing, and the decode's
// result is dropped on the worker's side.
LocalImage::~LocalImage() = default;

void LocalImage::setUrl(std::filesystem::path url) {
    if (url == m_url) {
        return;
    }
    m_url = std::move(url);
    load();
}

bool LocalImage::isLoading() const {
    return m_watcher != nullptr && !m_watcher->isFinished();
}

void LocalImage::load() {
    // Without jobs no decode starts, so loaded() is never emitted and the plain surface stays.
    if (m_jobs == nullptr) {
        return;
    }
    if (m_watcher != nullptr) {
        m_watcher->disconnect(this);
        // Deleted later rather than at once, because a loaded() handler that calls setUrl gets
        // here while the old watcher is still emitting its signal.
        m_watcher->deleteLater();
    }
    m_watcher = new QFutureWatcher<std::optional<QImage>>(this);
    auto *watcher = m_watcher;
    // Connected before setFuture, so the end of a quick decode is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (watcher != m_watcher) {
            return;
        }
        if (std::optional<QImage> image = watcher->result(); image && !image->isNull()) {
            m_image = std::move(image);
            update();
        }
        // Emitted after a failed decode too, so it means the attempt ended, not that there is a
        // picture.
        Q_EMIT loaded();
    });
    watcher->setFuture(ImageLoader::thumbnail(*m_jobs, m_url, maxPixel));
}

void LocalImage::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

void LocalImage::paint(QPainter &painter, const QRectF &rect) const {
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    painter.fillRect(rect, design::ZorvaColor::surfaceRaised.resolve(scheme));
    if (!m_image) {
        return;
    }
    // Fill the tile keeping the aspect ratio; the overflow is cut off.
    const QSizeF source = m_image->size();
    // The larger ratio covers the whole rectangle. A 400 by 200 picture in a 96 by 96 tile has
    // ratios 0.24 and 0.48; 0.48 gives 192 by 96, and 48 is cut off on the left and right. The
    // size is never zero, since null images are not stored.
    const double scale = std::max(rect.width() / source.width(), rect.height() / source.height());
    const QSizeF shown = source * scale;
    const QRectF target(rect.center().x() - shown.width() / 2,
                        rect.center().y() - shown.height() / 2, shown.width(), shown.height());
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *m_image);
    painter.restore();
}

} // namespace zorva::ui
