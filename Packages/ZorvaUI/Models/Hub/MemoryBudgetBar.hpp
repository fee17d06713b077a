#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QString>
#include <QWidget>

#include <cstdint>

namespace zorva::ui {

// A model's estimated memory need against the memory one application may use here: a bar
// coloured by how full it is and the figures under it; read as one element "Memory need".
class MemoryBudgetBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr double barHeight = 8;
    static constexpr double minimumFill = 6;
    static constexpr int spacing = design::pixels(design::ZorvaSpace::xs);

    MemoryBudgetBar(std::int64_t need, std::int64_t budget, QWidget *parent = nullptr);

    void setFigures(std::int64_t need, std::int64_t budget);
    [[nodiscard]] std::int64_t need() const { return m_need; }
    [[nodiscard]] std::int64_t budget() const { return m_budget; }

    // Need over budget; 1 for a budget below 1 byte, never below 0.
    [[nodiscard]] static double fraction(std::int64_t need, std::int64_t budget);
    // The fraction in whole percent, halves away from zero.
    [[nodiscard]] static std::int64_t percent(std::int64_t need, std::int64_t budget);
    [[nodiscard]] static QString caption(std::int64_t need, std::int64_t budget);
    [[nodiscard]] static QString spokenValue(std::int64_t need, std::int64_t budget);
    [[nodiscard]] static design::DynamicColor fillColor(double fraction);
    // The width of the front capsule in a bar `available` points wide.
    [[nodiscard]] static double fillWidth(double fraction, double available);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void describe();

    std::int64_t m_need;
    std::int64_t m_budget;
};

} // namespace zorva::ui
