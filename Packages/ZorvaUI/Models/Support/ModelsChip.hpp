#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace zorva::ui {

// The selectable capsule of categories and filters: optional symbol, title and count. A click
// runs the action; the caller sets the selection. Selected reads as checked; the accessible
// description counts the models ("1 model", "12 models").
class ModelsChip final : public QAbstractButton {
    Q_OBJECT

public:
    ModelsChip(const QString &title, std::optional<QString> symbol, std::optional<int> count,
               bool isSelected, std::function<void()> action, QWidget *parent = nullptr);

    [[nodiscard]] static QString countValue(std::optional<int> count);

    [[nodiscard]] bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    [[nodiscard]] std::optional<int> count() const { return m_count; }
    void setCount(std::optional<int> count);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // The selection is the caller's: a click never flips it.
    void nextCheckState() override {}

private:
    [[nodiscard]] QFont titleFont() const;

    std::optional<QString> m_symbol;
    std::optional<int> m_count;
    std::function<void()> m_action;
};

} // namespace zorva::ui
