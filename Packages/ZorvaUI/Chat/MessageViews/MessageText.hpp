#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"

#include <QFont>
#include <QString>

namespace zorva::ui {

// Selectable plain text of a message view: never markup, wrapping anywhere in an unbroken run,
// recoloured with the appearance, and leaving its context menu to the row.
class MessageText final : public SelectableText {
    Q_OBJECT

public:
    MessageText(const QString &text, const QFont &font, design::DynamicColor color,
                QWidget *parent = nullptr);

    void setShownText(const QString &text);
    [[nodiscard]] QString shownText() const { return toPlainText(); }

protected:
    void changeEvent(QEvent *event) override;
};

} // namespace zorva::ui
