#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"
#include "ZorvaUI/Markdown/ChunkColumn.hpp"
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
    m_column = new ChunkColumn(this);
    m_column->setSpacing(10);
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
    m_text = std::string(text);
    followScheme();
    MarkdownParser::Tail tail = MarkdownParser::shared().chunks(m_text, from.offset, from.id);
    m_resume.reset();
    if (tail.resume) {
        m_resume.emplace(tail.resume->offset, tail.resume->id);
    }
    std::vector<MDChunk> &chunks = tail.chunks;
    const auto kept = static_cast<std::size_t>(from.id);
    std::vector<int> made;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const std::size_t i = kept + k;
        if (i < m_chunks.size() &&
            (m_chunks[i]->shows(chunks[k]) || m_chunks[i]->extend(chunks[k]))) {
            continue;
        }
        auto *view = new ChunkView(std::move(chunks[k]), m_environment, m_scheme, this);
        if (i < m_chunks.size()) {
            delete m_chunks[i]; // leaves the column
            m_chunks[i] = view;
        } else {
            m_chunks.push_back(view);
        }
        m_column->insertChunk(static_cast<int>(i), view);
        made.push_back(static_cast<int>(i));
    }
    while (m_chunks.size() > kept + chunks.size()) {
        delete m_chunks.back();
        m_chunks.pop_back();
    }
    // On screen, a new chunk shows at once in its place; else it shows with the view.
    if (isVisible()) {
        for (const int i : made) {
            m_column->showChunk(i);
        }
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
        m_column->remeasureAll();
    }
}

void MarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        followScheme();
    }
}

} // namespace zorva::ui
