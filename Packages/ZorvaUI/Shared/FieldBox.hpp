#pragma once

#include <QPointer>
#include <QWidget>

namespace zorva::ui {

// The box a borderless text field sits in with its symbols: the surface in a rounded rectangle
// outlined in the stroke colour, in violet while the field has focus; drawn in the scheme shown
// whenever it paints.
class FieldBox final : public QWidget {
    Q_OBJECT

public:
    explicit FieldBox(QWidget *parent = nullptr);

    // The field whose focus the outline follows.
    void setField(QWidget *field);
    [[nodiscard]] QWidget *field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_field;
};

} // namespace zorva::ui
