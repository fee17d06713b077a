#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QString>

namespace zorva::design {

// A checkable button in a token font: raised while off, accent-tinted while on.
class ToggleChip final : public QAbstractButton {
    Q_OBJECT

public:
    ToggleChip(const QString &text, QFont font, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QFont m_font;
};

} // namespace zorva::design
