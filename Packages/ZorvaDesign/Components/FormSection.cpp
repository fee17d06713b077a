/*
 * Assembles form sections and their rows from plain widgets and layouts. The builders nest: a row
 * made by labelledRow can go into sliderGroup, and the results go into formSection as its rows.
 * Each function returns a container that owns what was put into it, so deleting the section
 * deletes its rows and footer too. No state is kept between calls.
 */
#include "ZorvaDesign/Components/FormSection.hpp"

#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::design {

QWidget *formSection(const QString &header, const QList<QWidget *> &rows, QWidget *footer,
                     QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pixels(ZorvaSpace::s6));
    // With an empty header no label is made, so no blank line or spacing is left above the card.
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
        // The card takes over each row, whatever its parent was before. Unlike the footer, a row
        // must not be null.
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
    // The conditional yields a widget pointer, so this calls the overload above rather than
    // itself. The footnote is made without a parent because that overload gives it one, and null
    // means no footer.
    return formSection(header, rows, footer.isEmpty() ? nullptr : footnoteText(footer, nullptr),
                       parent);
}

ZorvaText *footnoteText(const QString &text, QWidget *parent) {
    return new ZorvaText(text, ZorvaFont::footnote(), ZorvaColor::textSecondary, parent);
}

QCheckBox *toggle(const QString &title, const char *name, QWidget *parent) {
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    // StrongFocus accepts focus from both Tab and a click, whatever the platform's default for
    // check boxes.
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

QWidget *labelledRow(const QString &title, ZorvaText *&value, const char *name, QWidget *parent) {
    return labelledRow(title, value, name, parent, ZorvaFont::body(), ZorvaColor::textPrimary);
}

QWidget *labelledRow(const QString &title, ZorvaText *&value, const char *name, QWidget *parent,
                     const QFont &titleFont, DynamicColor titleColor) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the title the spare width, which pushes the value to the trailing
    // edge.
    layout->addWidget(new ZorvaText(title, titleFont, titleColor, row), 1);
    // The caller's pointer is overwritten with a label that starts empty, to be filled in later.
    // The row owns it, so the pointer is good for as long as the row lives.
    value = new ZorvaText({}, ZorvaFont::metricSmall(), ZorvaColor::textPrimary, row);
    value->setObjectName(QString::fromLatin1(name));
    value->setMaxLines(1);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(value);
    return row;
}

QWidget *sliderGroup(QWidget *row, QWidget *slider, QWidget *parent) {
    auto *group = new QWidget(parent);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pixels(ZorvaSpace::xs));
    // Both widgets move into the group, so hiding or deleting the group covers the pair.
    row->setParent(group);
    slider->setParent(group);
    layout->addWidget(row);
    layout->addWidget(slider);
    return group;
}

} // namespace zorva::design
