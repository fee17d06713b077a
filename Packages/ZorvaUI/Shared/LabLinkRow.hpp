#pragma once

#include <QAbstractButton>

#include <optional>

namespace zorva::ui {

// A navigation row of a Lab card: a violet LabActionRow with its chevron, padded 16 across and
// 8 down, pressed as a plain button. Read by its title and detail.
class LabLinkRow final : public QAbstractButton {
    Q_OBJECT

public:
    // Where a divider before a row starts: the padding, the icon column and the gap after it.
    static int dividerIndent();

    LabLinkRow(const QString &title, std::optional<QString> detail, const QString &symbol,
               QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
};

} // namespace zorva::ui
