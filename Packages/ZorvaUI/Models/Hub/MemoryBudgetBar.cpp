#include "ZorvaUI/Models/Hub/MemoryBudgetBar.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

QString format(std::int64_t bytes) {
    return QString::fromStdString(local::MemoryGovernor::format(std::max<std::int64_t>(bytes, 0)));
}

} // namespace

double MemoryBudgetBar::fraction(std::int64_t need, std::int64_t budget) {
    if (budget < 1) {
        return 1;
    }
    return std::clamp(static_cast<double>(need) / static_cast<double>(budget), 0.0, 1.0);
}

std::optional<std::int64_t> MemoryBudgetBar::percent(std::int64_t need, std::int64_t budget) {
    if (budget < 1 || need < 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(need) / static_cast<double>(budget) * 100));
}

QString MemoryBudgetBar::caption(std::int64_t need, std::int64_t budget) {
    QString out = QStringLiteral("About ") + format(need) + QStringLiteral(" needed of ") +
                  format(budget) + QStringLiteral(" usable");
    if (const auto share = percent(need, budget)) {
        out += QStringLiteral(" (") + QString::number(*share) + QStringLiteral(" %)");
    }
    return out;
}

QString MemoryBudgetBar::spokenValue(std::int64_t need, std::int64_t budget) {
    QString out = QStringLiteral("About ") + format(need) + QStringLiteral(" of ") +
                  format(budget) + QStringLiteral(" usable");
    if (const auto share = percent(need, budget)) {
        out += QStringLiteral(", ") + QString::number(*share) + QStringLiteral(" percent");
    }
    return out;
}

MemoryBudgetBar::MemoryBudgetBar(std::int64_t need, std::int64_t budget, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("memory-budget"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new design::ZorvaProgressBar(fraction(need, budget), this));
    column->addWidget(new design::ZorvaText(caption(need, budget), design::ZorvaFont::caption(),
                                            design::ZorvaColor::textSecondary, this));
    setAccessibleName(QStringLiteral("Memory need"));
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    design::ZorvaAccessible::setValue(this, spokenValue(need, budget));
}

} // namespace zorva::ui
