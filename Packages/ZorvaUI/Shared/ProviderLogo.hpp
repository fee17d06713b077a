#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Shared/LogoCatalog.hpp"

#include <QPixmap>
#include <QWidget>

#include <optional>
#include <string>

class QPainter;

namespace zorva::ui {

// The small square logo of a provider or a model: a raised rounded tile with a thin outline and
// the catalogue's mark, or, with no mark or no image for it, the provider kind's symbol in the
// signature gradient. Hidden from accessibility; the screens name the model beside it.
class ProviderLogo final : public QWidget {
    Q_OBJECT

public:
    // The provider kind's own mark.
    ProviderLogo(core::ProviderKind provider, double size, QWidget *parent = nullptr);
    // The mark of a described model (its publisher's where the kind serves many).
    ProviderLogo(const core::ModelInfo &model, double size, QWidget *parent = nullptr);
    // The mark of a bare model reference and, when known, its vendor.
    ProviderLogo(core::ModelRef ref, std::optional<std::string> vendor, double size,
                 QWidget *parent = nullptr);

    // The symbol drawn for a provider kind.
    [[nodiscard]] static QString symbol(core::ProviderKind provider);
    // Paints a logo into `rect` (a square); list delegates draw rows with it. Without a mark, or
    // when the mark has no image, the provider's symbol.
    static void paint(QPainter &painter, const QRectF &rect,
                      const std::optional<LogoCatalog::Mark> &mark, core::ProviderKind provider,
                      design::ColorScheme scheme);
    // The provider's symbol alone.
    static void paint(QPainter &painter, const QRectF &rect, core::ProviderKind provider,
                      design::ColorScheme scheme);
    // Whether the resources hold the mark's image.
    [[nodiscard]] static bool hasImage(const LogoCatalog::Mark &mark);
    // Drops the cached glyph pixmaps.
    static void clearCache();

    [[nodiscard]] const std::optional<LogoCatalog::Mark> &mark() const { return m_mark; }
    [[nodiscard]] core::ProviderKind provider() const { return m_ref.provider; }
    [[nodiscard]] double side() const { return m_size; }
    // The reference drawn; for a logo made from a kind alone, that kind with no model.
    [[nodiscard]] const core::ModelRef &ref() const { return m_ref; }
    [[nodiscard]] const std::optional<std::string> &vendor() const { return m_vendor; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ProviderLogo(core::ModelRef ref, std::optional<std::string> vendor,
                 std::optional<LogoCatalog::Mark> mark, double size, QWidget *parent);

    core::ModelRef m_ref;
    std::optional<std::string> m_vendor;
    std::optional<LogoCatalog::Mark> m_mark;
    double m_size;
};

} // namespace zorva::ui
