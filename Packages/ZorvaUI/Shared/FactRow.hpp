#pragma once

#include <QWidget>

#include <optional>

class QBoxLayout;
class QLabel;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// One labelled fact: the label and the value on one row (the value trailing), or the label
// above the value when the row does not fit; a missing value reads as a dash; an optional
// source line below. The value can be selected and copied; read as one element.
class FactRow final : public QWidget {
    Q_OBJECT

public:
    FactRow(const QString &label, std::optional<QString> value,
            std::optional<QString> source = std::nullopt, bool mono = false,
            QWidget *parent = nullptr);

    // Shows another fact in the same widgets.
    void setFact(const QString &label, const std::optional<QString> &value,
                 const std::optional<QString> &source, bool mono);

    // The accessible value: the value or "not available", then ", source: " and the source.
    [[nodiscard]] static QString spokenValue(const std::optional<QString> &value,
                                             const std::optional<QString> &source);

    [[nodiscard]] QLabel *valueLabel() const { return m_value; }
    [[nodiscard]] design::ZorvaText *sourceText() const { return m_source; }
    [[nodiscard]] bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void arrange(int width);
    void showValue(const std::optional<QString> &value, bool mono);
    // The value's colour in the scheme the row is shown in.
    void applyValueColor();

    design::ZorvaText *m_label;
    QLabel *m_value;
    design::ZorvaText *m_source = nullptr;
    QBoxLayout *m_column;
    QBoxLayout *m_fact;
    bool m_hasValue = false;
};

} // namespace zorva::ui
