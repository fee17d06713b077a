#pragma once

// The sections forms and settings sheets are built from.

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QList>
#include <QString>

class QCheckBox;
class QFont;
class QWidget;

namespace zorva::design {

class ZorvaText;

// A form section: an optional header, a card holding the rows, an optional footer beneath
// (`footer` is reparented into the section).
QWidget *formSection(const QString &header, const QList<QWidget *> &rows, QWidget *footer,
                     QWidget *parent);
// The same with a footnote for its footer, or none when `footer` is empty.
QWidget *formSection(const QString &header, const QList<QWidget *> &rows, const QString &footer,
                     QWidget *parent);
// Footnote text in the secondary colour, wrapping.
ZorvaText *footnoteText(const QString &text, QWidget *parent);

// A form's switch with its title, named `name`, taking keyboard focus.
QCheckBox *toggle(const QString &title, const char *name, QWidget *parent);
// A labelled row: the title on the leading side (the body font in the primary colour unless
// given), the value (monospaced digits, named `name`) trailing.
QWidget *labelledRow(const QString &title, ZorvaText *&value, const char *name, QWidget *parent);
QWidget *labelledRow(const QString &title, ZorvaText *&value, const char *name, QWidget *parent,
                     const QFont &titleFont, DynamicColor titleColor);
// A row with its slider beneath, shown and hidden together.
QWidget *sliderGroup(QWidget *row, QWidget *slider, QWidget *parent);

} // namespace zorva::design
