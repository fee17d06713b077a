#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>

namespace zorva::design {

// A borderless bar button: an optional symbol and a label in the accent colour, at least 44
// points high. Tab focus, Space, the keyboard focus ring; never a default button.
class SheetButton final : public QAbstractButton {
    Q_OBJECT

public:
    SheetButton(const QString &text, std::optional<QString> symbol = std::nullopt,
                QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    std::optional<QString> m_symbol;
};

} // namespace zorva::design
