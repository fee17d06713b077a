#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QWidget>

#include <optional>
#include <string>

class QPainter;

namespace zorva::ui {

// The small square logo of a model's provider: a raised rounded tile with a thin outline and
// the provider kind's symbol in the signature gradient. Hidden from accessibility; the screens
// name the model beside it.
class ProviderLogo final : public QWidget {
    Q_OBJECT

public:
    ProviderLogo(core::ModelRef ref, std::optional<std::string> vendor, double size,
                 QWidget *parent = nullptr);

    // The symbol drawn for a provider kind.
    [[nodiscard]] static QString symbol(core::ProviderKind provider);
    // Paints a logo into `rect` (a square); list delegates draw rows with it.
    static void paint(QPainter &painter, const QRectF &rect, core::ProviderKind provider,
                      design::ColorScheme scheme);

    [[nodiscard]] const core::ModelRef &ref() const { return m_ref; }
    [[nodiscard]] const std::optional<std::string> &vendor() const { return m_vendor; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    core::ModelRef m_ref;
    std::optional<std::string> m_vendor;
    double m_size;
};

} // namespace zorva::ui
