#include "ZorvaDesign/Components/FormSection.hpp"

#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace zorva::design {

QWidget *formSection(const QString &header, const QList<QWidget *> &rows, QWidget *footer,
                     QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pixels(ZorvaSpace::s6));
    if (!header.isEmpty()) {
        layout->addWidget(
            new ZorvaText(header, ZorvaFont::captionEmphasis(), ZorvaColor::textSecondary, box));
    }
    auto *card = new QFrame(box);
    card->setObjectName(QStringLiteral("form-card"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(margins(ZorvaSpace::md, ZorvaSpace::s10));
    cardLayout->setSpacing(pixels(ZorvaSpace::sm));
    for (QWidget *row : rows) {
        row->setParent(card);
        cardLayout->addWidget(row);
    }
    layout->addWidget(card);
    if (footer != nullptr) {
        footer->setParent(box);
        layout->addWidget(footer);
    }
    return box;
}

QWidget *formSection(const QString &header, const QList<QWidget *> &rows, const QString &footer,
                     QWidget *parent) {
    return formSection(header, rows, footer.isEmpty() ? nullptr : footnoteText(footer, nullptr),
                       parent);
}

ZorvaText *footnoteText(const QString &text, QWidget *parent) {
    return new ZorvaText(text, ZorvaFont::footnote(), ZorvaColor::textSecondary, parent);
}

} // namespace zorva::design
