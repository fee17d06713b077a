#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <optional>

class QPainter;
template <class T>
class QFutureWatcher;

namespace zorva::ui {

class RunnerScope;

// A tile that shows a local image file, decoded and downscaled to `maxPixel` as a job of
// `jobs`, scaled to fill the tile. Until the image arrives, and for good when the file cannot be
// read or decoded, it shows the raised-surface placeholder. A result reaches only a tile that
// still lives; a new file keeps the old image until the new one arrives.
class LocalImage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxPixel = 400;

    // Null `jobs`: nothing is decoded.
    LocalImage(std::filesystem::path url, RunnerScope *jobs, QWidget *parent = nullptr);
    ~LocalImage() override;

    void setUrl(std::filesystem::path url);
    [[nodiscard]] const std::filesystem::path &url() const { return m_url; }
    [[nodiscard]] const std::optional<QImage> &image() const { return m_image; }
    // The placeholder and, once loaded, the image filling `rect`; a caller that clips the tile
    // draws it through this.
    void paint(QPainter &painter, const QRectF &rect) const;
    // True while a decode is under way.
    [[nodiscard]] bool isLoading() const;

Q_SIGNALS:
    // A decode finished (with or without an image).
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();

    std::filesystem::path m_url;
    RunnerScope *m_jobs;
    std::optional<QImage> m_image;
    QFutureWatcher<std::optional<QImage>> *m_watcher = nullptr;
};

} // namespace zorva::ui
