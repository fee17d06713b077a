#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/ChunkColumn.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"

#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::ui {

class ChunkView;

// Message text shown as formatted Markdown: the shared parser's chunks in a column, 10 points
// apart. Setting new text keeps every chunk view whose place and source are unchanged, so a
// streaming answer touches only the chunk that grew: that chunk grows in place when its blocks
// only go on (a paragraph's text, a code block, a list's last item, more blocks after them)
// and is rebuilt otherwise; a text that extends the last one is cut and looked up only from its
// last chunk on. A scheme change recolours in place. The view places its chunks
// itself, as tall as their heights for its width.
class MarkdownView : public QWidget {
    Q_OBJECT

public:
    explicit MarkdownView(MarkdownEnvironment environment = {}, QWidget *parent = nullptr);

    void setText(std::string_view text);
    [[nodiscard]] const std::string &text() const { return m_text; }

    // Builds every chunk again under the new environment.
    void setEnvironment(MarkdownEnvironment environment);
    [[nodiscard]] const MarkdownEnvironment &environment() const { return m_environment; }

    [[nodiscard]] const std::vector<ChunkView *> &chunkViews() const { return m_chunks; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void followScheme();
    // A chunk changed on its own: measures what changed, places the chunks again and tells the
    // parent when the height moved.
    void chunksChanged();

    MarkdownEnvironment m_environment;
    std::string m_text;
    // Where a longer text that begins with this one is cut again: a byte offset and chunk id.
    std::optional<std::pair<std::size_t, int>> m_resume;
    design::ColorScheme m_scheme = design::ColorScheme::light;
    mutable ChunkColumn m_column{this, 10};
    std::vector<ChunkView *> m_chunks;
};

} // namespace zorva::ui
