/*
 * Stacks a mark, a title, a message and optional actions in one column of limited width and keeps
 * that column in the middle of the view. The constructor does all the work; afterwards the
 * accessors just hand out the column and the mark. Two nested layouts share the centring: the
 * column's own one vertically, the view's one horizontally.
 */
#include "ZorvaDesign/Components/EmptyStateView.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::design {

EmptyStateView::EmptyStateView(std::optional<QString> symbol, const QString &title,
                               const QString &message, QWidget *actions, QWidget *parent)
    : QWidget(parent)
    , m_column(new QWidget(this)) {
    m_column->setMaximumWidth(maximumColumnWidth);
    auto *stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(margins(ZorvaSpace::xxl));
    stack->setSpacing(pixels(ZorvaSpace::lg));
    // An absent symbol selects the brand mark; m_mark is set in both branches, so mark() is never
    // null.
    if (symbol) {
        auto *image = new SymbolImage(*symbol, 34, ZorvaColor::violet, m_column);
        image->setGradient(true);
        m_mark = image;
    } else {
        auto *glyph = new ZorvaGlyph(std::nullopt, false, m_column);
        glyph->setFixedSize(72, 72);
        m_mark = glyph;
    }
    stack->addWidget(m_mark, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(pixels(ZorvaSpace::sm));
    auto *titleText = new ZorvaText(title, ZorvaFont::title(), ZorvaColor::textPrimary, m_column);
    titleText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto *messageText =
        new ZorvaText(message, ZorvaFont::callout(), ZorvaColor::textSecondary, m_column);
    messageText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (ZorvaText *text : {titleText, messageText}) {
        // The wrapped texts grow taller as the column narrows; the height-for-width flag makes the
        // layout ask for the height at the real width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        text->setSizePolicy(policy);
        texts->addWidget(text);
    }
    stack->addLayout(texts);
    if (actions != nullptr) {
        // The column takes ownership here, so the actions are deleted together with the view.
        actions->setParent(m_column);
        stack->addWidget(actions, 0, Qt::AlignHCenter);
    }
    // Centred by stretches, not by an alignment: a layout asks an aligned item its height for
    // the whole width it has, not for the narrower column it gets, and the wrapped message
    // would be cut to one line.
    stack->insertStretch(0, 1);
    stack->addStretch(1);
    auto *centre = new QHBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    // The side stretches take up the surplus width: a column at its full 460 in a view 800 wide
    // leaves 170 on either side.
    centre->addStretch(1);
    centre->addWidget(m_column);
    centre->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

} // namespace zorva::design
