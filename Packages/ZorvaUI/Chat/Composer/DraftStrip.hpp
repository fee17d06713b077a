#pragma once

#include "ZorvaPersistence/Records/AttachmentDraft.hpp"

#include <QImage>
#include <QScrollArea>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

namespace zorva::design {
class SymbolButton;
} // namespace zorva::design

namespace zorva::ui {

class RunnerScope;

// The row of attachment drafts above the composer's field: a tile per draft, in order, each
// with a remove button. An image's thumbnail is decoded once per draft, on a worker when the
// draft first shows (its square stays empty until then), and kept while the draft stays;
// redraws and keystrokes decode nothing.
class DraftStrip final : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int thumbnailPixel = 240;
    static constexpr int imageSide = 64;
    static constexpr int chipWidth = 96;
    static constexpr int chipHeight = 64;
    static constexpr int overhang = 8;
    // A shown file name is cut to this many characters before it is elided to two lines.
    static constexpr int maxShownNameLength = 256;

    DraftStrip(RunnerScope &jobs, std::function<void(std::size_t)> onRemove,
               QWidget *parent = nullptr);

    // Shows these drafts; rebuilds the tiles only when the list differs from the one shown.
    void showDrafts(const std::vector<persistence::AttachmentDraft> &drafts);

    [[nodiscard]] std::size_t count() const { return m_shown.size(); }
    // Thumbnails decoded, or being decoded, since the strip was made.
    [[nodiscard]] std::size_t decodes() const { return m_decodes; }
    // Image drafts whose thumbnail is not decoded yet.
    [[nodiscard]] std::size_t pendingDecodes() const;
    [[nodiscard]] std::vector<design::SymbolButton *> removeButtons() const;

    // A file name as the strip shows it: plain, with line breaks, control and direction
    // characters as U+FFFD, and cut to maxShownNameLength characters with an ellipsis.
    [[nodiscard]] static QString shownName(const std::string &name);

private:
    // What tells two drafts apart cheaply: the bytes' buffer, size and edges, kind and name.
    struct Key {
        const std::uint8_t *bytes = nullptr;
        std::size_t size = 0;
        std::uint64_t edges = 0;
        persistence::AttachmentKind kind = persistence::AttachmentKind::file;
        std::string filename;

        friend bool operator==(const Key &, const Key &) = default;
    };
    struct Shown {
        Key key;
        std::optional<QImage> thumbnail;
        bool pending = false;
    };

    [[nodiscard]] static Key keyOf(const persistence::AttachmentDraft &draft);
    void decode(const Key &key, const std::vector<std::uint8_t> &data);
    // Makes the tiles again from what is shown.
    void rebuild();
    QWidget *makeTile(const Shown &shown, std::size_t index);

    RunnerScope &m_jobs;
    std::function<void(std::size_t)> m_onRemove;
    QWidget *m_row;
    QHBoxLayout *m_layout;
    std::vector<Shown> m_shown;
    std::size_t m_decodes = 0;
};

} // namespace zorva::ui
