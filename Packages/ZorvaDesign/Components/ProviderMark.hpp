#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace zorva::design {

// A provider's initials (or a symbol) in a tinted rounded square of `size` points. Decorative:
// the screens name the provider beside it.
class ProviderMark : public QWidget {
    Q_OBJECT

public:
    ProviderMark(QString initials, DynamicColor tint, double size,
                 std::optional<QString> symbol = std::nullopt, QWidget *parent = nullptr);

    [[nodiscard]] double side() const { return m_size; }
    [[nodiscard]] double cornerRadius() const { return m_size * 0.28; }
    [[nodiscard]] double initialsPointSize() const { return m_size * 0.38; }
    [[nodiscard]] double symbolSide() const { return m_size * 0.44; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initials;
    DynamicColor m_tint;
    double m_size;
    std::optional<QString> m_symbol;
};

} // namespace zorva::design
