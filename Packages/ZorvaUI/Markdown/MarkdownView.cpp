#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <QEvent>

#include <optional>
#include <utility>

namespace zorva::ui {

MarkdownView::MarkdownView(MarkdownEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_scheme(design::ZorvaAppearance::of(this).colorScheme()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // It paints nothing itself: growing repaints only the new strip, not the chunks above it.
    setAttribute(Qt::WA_StaticContents);
}

void MarkdownView::setText(std::string_view text) {
    // A text that extends the last one is cut again only from its last fresh chunk on.
    MarkdownParser::Resume from;
    if (m_resume && text.size() >= m_text.size() && text.starts_with(m_text)) {
        from = {m_resume->first, m_resume->second};
    }
    // Into the kept buffer: a long answer is not allocated and copied afresh each refresh.
    m_text.assign(text);
    followScheme();
    MarkdownParser::Tail tail = MarkdownParser::shared().chunks(m_text, from.offset, from.id);
    m_resume.reset();
    if (tail.resume) {
        m_resume.emplace(tail.resume->offset, tail.resume->id);
    }
    std::vector<MDChunk> &chunks = tail.chunks;
    const auto kept = static_cast<std::size_t>(from.id);
    std::vector<std::size_t> made;
    bool extended = false;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const std::size_t i = kept + k;
        if (i < m_chunks.size() && m_chunks[i]->shows(chunks[k])) {
            continue;
        }
        if (i < m_chunks.size() && m_chunks[i]->extend(chunks[k], m_environment, m_scheme)) {
            m_column.changed(i);
            extended = true;
            continue;
        }
        auto *view =
            new ChunkView(std::move(chunks[k]), m_environment, m_scheme, m_column.parentFor(i));
        if (i < m_chunks.size()) {
            delete m_chunks[i];
            m_chunks[i] = view;
        } else {
            m_chunks.push_back(view);
        }
        m_column.replace(i, view);
        made.push_back(i);
    }
    const bool dropped = m_chunks.size() > kept + chunks.size();
    while (m_chunks.size() > kept + chunks.size()) {
        delete m_chunks.back();
        m_chunks.pop_back();
    }
    m_column.truncate(m_chunks.size());
    if (made.empty() && !dropped && !extended) {
        return;
    }
    // On screen, a new chunk shows at once in its place; else it shows with the view.
    if (isVisible()) {
        for (const std::size_t i : made) {
            m_column.showChunk(i, rect());
        }
    }
    updateGeometry();
}

void MarkdownView::setEnvironment(MarkdownEnvironment environment) {
    m_environment = std::move(environment);
    for (ChunkView *view : m_chunks) {
        delete view;
    }
    m_chunks.clear();
    m_column.truncate(0);
    m_resume.reset();
    setText(std::string(m_text));
}

int MarkdownView::heightForWidth(int width) const {
    if (!isVisible()) {
        // No chunk tells of its own changes while off screen.
        m_column.check();
    }
    return m_column.height(width);
}

QSize MarkdownView::sizeHint() const {
    // Measured only at a width it was given: a fresh view's width is no width of the column.
    // Once placed it hints its own width, so that a box layout above it, which asks a height at
    // the width of its items' hints, asks where the chunks are measured already rather than at
    // no width, where each paragraph would be laid out a word a line.
    if (!testAttribute(Qt::WA_Resized)) {
        return {0, 0};
    }
    return {width(), heightForWidth(width())};
}

bool MarkdownView::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
        chunksChanged();
        return true;
    case QEvent::Show:
        // Shown, the chunks took their final look; those put in while it was hidden take
        // their places.
        chunksChanged();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MarkdownView::chunksChanged() {
    const int before = m_column.height(width());
    m_column.check();
    if (m_column.height(width()) != before) {
        updateGeometry();
    }
    if (isVisible()) {
        m_column.place(rect());
    }
}

void MarkdownView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_column.place(rect());
}

void MarkdownView::followScheme() {
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    if (scheme != m_scheme) {
        m_scheme = scheme;
        recolor(this, scheme);
        m_column.remeasureAll();
        updateGeometry();
        if (isVisible()) {
            m_column.place(rect());
        }
    }
}

void MarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
        followScheme();
        break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
        m_column.check();
        updateGeometry();
        break;
    default:
        break;
    }
}

} // namespace zorva::ui
