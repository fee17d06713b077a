#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>
#include <QFont>

namespace zorva::design {

// A borderless text button in a token font and colour, at least 44 points high: the plain
// button of notices and inline actions. Tab focus, Space, and the keyboard focus ring.
class TextButton : public QAbstractButton {
    Q_OBJECT

public:
    TextButton(const QString &text, QFont font, DynamicColor color, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QFont m_font;
    DynamicColor m_color;
};

} // namespace zorva::design
