#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaUI/Models/Support/RunsText.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

namespace zorva::ui {

// How well an on-device model fits this computer: the class symbol and title in the class
// colour, then " · " and how the verdict was reached. Wraps instead of cutting; read as one
// element, "Compatibility" with the title and phrase as value.
class CompatibilityLabel final : public QWidget {
    Q_OBJECT

public:
    struct Presentation {
        QString title;
        QString symbol;
        design::DynamicColor color;
    };
    [[nodiscard]] static Presentation presentation(local::CompatibilityClass compatibility);
    // Lower case: "estimated for this computer".
    [[nodiscard]] static QString phrase(local::CompatibilityBasis basis);

    explicit CompatibilityLabel(local::CompatibilityReport report, QWidget *parent = nullptr);

    [[nodiscard]] const local::CompatibilityReport &report() const { return m_report; }
    void setReport(const local::CompatibilityReport &report);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void describe();

    local::CompatibilityReport m_report;
    // Wrapped heights by width for the shown report: a layout pass asks at several widths, and
    // each answer would lay the text out again.
    mutable design::BoundedCache<int, int> m_heights{4};
    // The text painted last, in the scheme it was painted in, kept with its layouts.
    std::optional<std::pair<design::ColorScheme, RunsText>> m_shown;
};

} // namespace zorva::ui
