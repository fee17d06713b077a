#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QFont>
#include <QString>
#include <QWidget>

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// A symbol before a plain text that wraps, both in one font colour; read as its text.
class SymbolLabel final : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(const QString &symbol, const QString &text, const QFont &font,
                design::DynamicColor color, QWidget *parent = nullptr);

    [[nodiscard]] design::ZorvaText *label() const { return m_text; }
    [[nodiscard]] QString text() const;

private:
    design::ZorvaText *m_text;
};

} // namespace zorva::ui
