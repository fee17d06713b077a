#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QVBoxLayout>
#include <QWidget>

#include <optional>

namespace zorva::design {

// The card container: its content padded, full width, on the surface colour (or a tint) in a
// continuous rounded rectangle with a 1-point stroke border.
class ZorvaCard : public QWidget {
    Q_OBJECT

public:
    static constexpr double defaultPadding = ZorvaSpace::lg;
    static constexpr double defaultRadius = ZorvaRadius::lg;

    explicit ZorvaCard(double padding = defaultPadding, double radius = defaultRadius,
                       std::optional<DynamicColor> tint = std::nullopt, QWidget *parent = nullptr);

    // The content goes here, aligned to the leading edge.
    [[nodiscard]] QVBoxLayout *content() const { return m_content; }
    void addContent(QWidget *widget);
    [[nodiscard]] const DynamicColor &fill() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_radius;
    std::optional<DynamicColor> m_tint;
    QVBoxLayout *m_content;
};

} // namespace zorva::design
