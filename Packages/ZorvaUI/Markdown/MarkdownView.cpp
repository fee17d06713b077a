#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <QEvent>
#include <QLayout>
#include <QWidgetItem>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace zorva::ui {

// The message's column of chunks: each as tall as its height for the column's width, `spacing`
// apart. A long answer holds hundreds of chunks and a stream changes only the last one, so the
// height for a width is kept until a chunk asks for a new layout.
class ChunkColumn : public QLayout {
public:
    explicit ChunkColumn(QWidget *parent)
        : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~ChunkColumn() override {
        while (QLayoutItem *item = takeAt(0)) {
            delete item;
        }
    }

    // Puts the widget's item at `index`, as addWidget puts it at the end.
    void insertWidget(int index, QWidget *widget) {
        addChildWidget(widget);
        m_items.insert(m_items.begin() + index, std::make_unique<QWidgetItemV2>(widget));
        invalidate();
    }

    void addItem(QLayoutItem *item) override {
        m_items.emplace_back(item);
        invalidate();
    }
    [[nodiscard]] int count() const override { return static_cast<int>(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override {
        return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)].get()
                                             : nullptr;
    }
    QLayoutItem *takeAt(int index) override {
        if (index < 0 || index >= count()) {
            return nullptr;
        }
        QLayoutItem *item = m_items[static_cast<std::size_t>(index)].release();
        m_items.erase(m_items.begin() + index);
        invalidate();
        return item;
    }
    void invalidate() override {
        m_height.reset();
        QLayout::invalidate();
    }

    [[nodiscard]] Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override {
        if (m_height && m_height->first == width) {
            return m_height->second;
        }
        int height = 0;
        for (const auto &item : m_items) {
            if (!item->isEmpty()) {
                height += (height > 0 ? spacing() : 0) + itemHeight(*item, width);
            }
        }
        m_height = {width, height};
        return height;
    }
    [[nodiscard]] QSize sizeHint() const override { return {0, heightForWidth(0)}; }
    [[nodiscard]] QSize minimumSize() const override { return {0, 0}; }

    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        int y = rect.top();
        for (const auto &item : m_items) {
            if (item->isEmpty()) {
                continue;
            }
            const int height = itemHeight(*item, rect.width());
            // A stream moves only the last chunks: the others keep their place.
            if (const QRect target(rect.left(), y, rect.width(), height);
                item->geometry() != target) {
                item->setGeometry(target);
            }
            y += height + spacing();
        }
    }

private:
    static int itemHeight(const QLayoutItem &item, int width) {
        const int height =
            item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
        return std::clamp(height, item.minimumSize().height(), item.maximumSize().height());
    }

    std::vector<std::unique_ptr<QLayoutItem>> m_items;
    mutable std::optional<std::pair<int, int>> m_height; // width, height
};

MarkdownView::MarkdownView(MarkdownEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_scheme(design::ZorvaAppearance::of(this).colorScheme()) {
    m_column = new ChunkColumn(this);
    m_column->setSpacing(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MarkdownView::setText(std::string_view text) {
    // A text that extends the last one is cut again only from its last fresh chunk on.
    MarkdownParser::Resume from;
    if (m_resume && text.size() >= m_text.size() && text.starts_with(m_text)) {
        from = {m_resume->first, m_resume->second};
    }
    m_text = std::string(text);
    followScheme();
    MarkdownParser::Tail tail = MarkdownParser::shared().chunks(m_text, from.offset, from.id);
    m_resume.reset();
    if (tail.resume) {
        m_resume.emplace(tail.resume->offset, tail.resume->id);
    }
    std::vector<MDChunk> &chunks = tail.chunks;
    const auto kept = static_cast<std::size_t>(from.id);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const std::size_t i = kept + k;
        if (i < m_chunks.size() &&
            (m_chunks[i]->shows(chunks[k]) || m_chunks[i]->extend(chunks[k]))) {
            continue;
        }
        auto *view = new ChunkView(std::move(chunks[k]), m_environment, m_scheme, this);
        if (i < m_chunks.size()) {
            delete m_chunks[i]; // leaves the column
            m_column->insertWidget(static_cast<int>(i), view);
            m_chunks[i] = view;
        } else {
            m_column->addWidget(view);
            m_chunks.push_back(view);
        }
    }
    while (m_chunks.size() > kept + chunks.size()) {
        delete m_chunks.back();
        m_chunks.pop_back();
    }
}

void MarkdownView::setEnvironment(MarkdownEnvironment environment) {
    m_environment = std::move(environment);
    for (ChunkView *view : m_chunks) {
        delete view;
    }
    m_chunks.clear();
    m_resume.reset();
    setText(std::string(m_text));
}

void MarkdownView::followScheme() {
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    if (scheme != m_scheme) {
        m_scheme = scheme;
        recolor(this, scheme);
    }
}

void MarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        followScheme();
    }
}

} // namespace zorva::ui
