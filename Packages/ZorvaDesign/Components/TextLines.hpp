#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace zorva::design {

// Outside text as far as it can show: cut long beyond anything a screen holds, carriage returns
// as blanks.
[[nodiscard]] QString visibleText(const QString &text);
// The lines a wrapping text is drawn in at a width: broken at word boundaries, or anywhere in an
// unbroken run, and at newlines; the last of `maxLines` elided (0: no limit).
[[nodiscard]] QStringList wrappedLines(const QString &text, const QFont &font, double width,
                                       int maxLines);

} // namespace zorva::design
