#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAbstractButton>

#include <optional>
#include <string>

namespace zorva::ui {

// A capsule button of the composer's control row: an optional provider logo or leading symbol,
// one line of text and an optional trailing symbol, 10 points in from each side, at least 44
// points high; the whole rectangle is the hit area. The model chip and the thinking toggle.
class ChipButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        // A provider logo of `logoSide` points in front, for the model chip.
        std::optional<core::ModelRef> logo;
        // The model's publisher, which picks the mark of aggregated and local models.
        std::optional<std::string> logoVendor;
        double logoSide = 20;
        std::optional<QString> leadingSymbol;
        std::optional<QString> trailingSymbol;
        double trailingPoints = 9;
        design::DynamicColor trailingColor = design::ZorvaColor::textTertiary;
        // Space between the children.
        double spacing = 6;
        design::DynamicColor fill = design::ZorvaColor::surfaceRaised;
        design::DynamicColor foreground = design::ZorvaColor::textPrimary;
    };

    static constexpr int minimumHeight = 44;
    static constexpr double inset = design::ZorvaSpace::s10;

    explicit ChipButton(Look look, QWidget *parent = nullptr);

    void setLook(Look look);
    [[nodiscard]] const Look &look() const { return m_look; }
    void setLabel(const QString &label);
    [[nodiscard]] const QString &label() const { return m_label; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    [[nodiscard]] double leadingSide() const;

    Look m_look;
    QString m_label;
};

} // namespace zorva::ui
