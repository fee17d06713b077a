#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace zorva::ui {

// Plain text filled with the signature gradient along its width, lines centred and wrapped.
class SignatureText final : public QWidget {
    Q_OBJECT

public:
    SignatureText(QString text, QFont font, QWidget *parent = nullptr);

    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
};

} // namespace zorva::ui
