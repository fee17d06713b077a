#include "ZorvaUI/Markdown/SelectableText.hpp"

#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zorva::ui {
namespace {

constexpr std::size_t keptHeights = 4;

} // namespace

SelectableText::SelectableText(QWidget *parent)
    : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    // Selectable without taking focus on its own: no caret shows until the text is clicked.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_heights.clear();
        m_idealWidth.reset();
        updateGeometry();
    });
}

void SelectableText::setWrapping(bool wrap) {
    if (wrap == m_wrapping) {
        return;
    }
    m_wrapping = wrap;
    setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_heights.clear();
    updateGeometry();
}

void SelectableText::setForeground(std::optional<design::DynamicColor> color) {
    m_foreground = color;
    applyForeground();
}

void SelectableText::setColorScheme(design::ColorScheme scheme) {
    const bool changed = scheme != m_scheme;
    m_scheme = scheme;
    applyForeground();
    if (changed) {
        rebuild();
    }
}

void SelectableText::applyForeground() {
    if (m_foreground) {
        QPalette p = palette();
        p.setColor(QPalette::Text, m_foreground->resolve(m_scheme));
        setPalette(p);
    }
}

int SelectableText::idealWidth() const {
    if (!m_idealWidth) {
        if (const QTextDocument *unwrapped = unwrappedDocument()) {
            m_idealWidth = static_cast<int>(std::ceil(unwrapped->idealWidth()));
            return *m_idealWidth;
        }
        const std::unique_ptr<QTextDocument> doc(document()->clone());
        prepareClone(*doc);
        doc->setTextWidth(-1);
        m_idealWidth = static_cast<int>(std::ceil(doc->idealWidth()));
    }
    return *m_idealWidth;
}

int SelectableText::documentHeight(int width) const {
    const int key = m_wrapping ? width : -1;
    for (const auto &[w, h] : m_heights) {
        if (w == key) {
            return h;
        }
    }
    int height = 0;
    if (const QTextDocument *unwrapped = unwrappedDocument(); unwrapped != nullptr && !m_wrapping) {
        height = static_cast<int>(std::ceil(unwrapped->size().height()));
    } else {
        const std::unique_ptr<QTextDocument> doc(document()->clone());
        prepareClone(*doc);
        doc->setTextWidth(m_wrapping ? std::max(1, width) : -1);
        height = static_cast<int>(std::ceil(doc->size().height()));
    }
    if (m_heights.size() >= keptHeights) {
        m_heights.erase(m_heights.begin());
    }
    m_heights.emplace_back(key, height);
    return height;
}

int SelectableText::heightForWidth(int width) const {
    int height = documentHeight(width);
    if (!m_wrapping && idealWidth() > width) {
        height += horizontalScrollBar()->sizeHint().height();
    }
    return height;
}

QSize SelectableText::sizeHint() const {
    const int width = m_wrapping ? std::max(1, this->width()) : idealWidth();
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
    return {0, 0};
}

QVariant SelectableText::loadResource(int /*type*/, const QUrl & /*name*/) {
    return {};
}

} // namespace zorva::ui
