#pragma once

#include <QAbstractButton>

namespace zorva::ui {

// A button made of the widgets laid inside it: a click anywhere on it runs it. Paints nothing
// itself but the ring of the keyboard's focus.
class ContentButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ContentButton(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
};

} // namespace zorva::ui
