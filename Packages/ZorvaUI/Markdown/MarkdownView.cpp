#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Markdown/BlockView.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace zorva::ui {

MarkdownView::MarkdownView(MarkdownEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_scheme(design::ZorvaAppearance::of(this).colorScheme()) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    m_column->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MarkdownView::setText(std::string_view text) {
    m_text = std::string(text);
    followScheme();
    std::vector<MDChunk> chunks = MarkdownParser::shared().chunks(m_text);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i < m_chunks.size() && m_chunks[i]->shows(chunks[i])) {
            continue;
        }
        auto *view = new ChunkView(std::move(chunks[i]), m_environment, m_scheme, this);
        if (i < m_chunks.size()) {
            delete m_column->replaceWidget(m_chunks[i], view);
            delete m_chunks[i];
            m_chunks[i] = view;
        } else {
            m_column->addWidget(view);
            m_chunks.push_back(view);
        }
    }
    while (m_chunks.size() > chunks.size()) {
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
