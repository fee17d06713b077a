#pragma once

// The sections forms and settings sheets are built from.

#include <QList>
#include <QString>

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

} // namespace zorva::design
