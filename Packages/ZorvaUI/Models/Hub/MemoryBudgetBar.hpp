#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace zorva::ui {

// An estimated memory need against the usable budget: a bar and the figures under it; read as
// one element, "Memory need".
class MemoryBudgetBar final : public QWidget {
    Q_OBJECT

public:
    MemoryBudgetBar(std::int64_t need, std::int64_t budget, QWidget *parent = nullptr);

    // Need over budget; full when the budget is below 1 byte.
    [[nodiscard]] static double fraction(std::int64_t need, std::int64_t budget);
    // The need as a whole percentage of the budget; absent without a budget.
    [[nodiscard]] static std::optional<std::int64_t> percent(std::int64_t need,
                                                             std::int64_t budget);
    // "About 1.2 GB needed of 8.0 GB usable (15 %)".
    [[nodiscard]] static QString caption(std::int64_t need, std::int64_t budget);
    // "About 1.2 GB of 8.0 GB usable, 15 percent".
    [[nodiscard]] static QString spokenValue(std::int64_t need, std::int64_t budget);
};

} // namespace zorva::ui
