#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFont>
#include <QWidget>

namespace zorva::design {
class SymbolImage;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// The compact icon-and-text label: a small symbol, 4 points, then the title, centred on one
// row; read as one element.
class TightLabel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = design::pixels(design::ZorvaSpace::xs);

    TightLabel(const QString &symbol, const QString &title, const QFont &font,
               design::DynamicColor color, QWidget *parent = nullptr);

    // Changes what the label shows in place.
    void setContent(const QString &symbol, const QString &title, design::DynamicColor color);

    [[nodiscard]] design::ZorvaText *titleText() const { return m_title; }
    [[nodiscard]] design::SymbolImage *icon() const { return m_icon; }

private:
    design::SymbolImage *m_icon;
    design::ZorvaText *m_title;
};

} // namespace zorva::ui
