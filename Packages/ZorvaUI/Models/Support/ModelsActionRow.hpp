#pragma once

#include <QAbstractButton>

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// A navigation-style row: the symbol in the signature gradient, title and wrapping detail, a
// chevron. It does nothing itself; the caller connects `clicked` to where it leads.
class ModelsActionRow final : public QAbstractButton {
    Q_OBJECT

public:
    ModelsActionRow(const QString &title, const QString &detail, const QString &symbol,
                    QWidget *parent = nullptr);

    [[nodiscard]] design::ZorvaText *titleText() const { return m_title; }
    [[nodiscard]] design::ZorvaText *detailText() const { return m_detail; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    design::ZorvaText *m_title;
    design::ZorvaText *m_detail;
};

} // namespace zorva::ui
