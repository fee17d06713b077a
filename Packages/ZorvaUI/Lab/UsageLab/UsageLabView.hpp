#pragma once

#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabController.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QVBoxLayout;

namespace zorva::design {
class SegmentedControl;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ZorvaSheet;

// Tokens and cost per day, provider and model: the chosen period's totals, a bar per day,
// breakdowns by provider and model and where the cost figures come from, exported as CSV or
// JSON through the share sheet. Follows the ledger while shown.
class UsageLabView final : public LabPage {
    Q_OBJECT

public:
    using Period = UsageLabState::Period;
    using Measure = UsageLabState::Measure;
    using Loaded = UsageLabState::Loaded;
    using BasisRow = UsageLabState::BasisRow;
    using DayPoint = UsageLabState::DayPoint;
    using BarRow = UsageLabState::BarRow;

    explicit UsageLabView(AppModel &app, UsageLabClock clock = UsageLabClock::system(),
                          QWidget *parent = nullptr);
    ~UsageLabView() override;

    [[nodiscard]] UsageLabController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] QAction *exportAction(persistence::ExportFormat format) const;
    // The open share sheet, null when none is.
    [[nodiscard]] ZorvaSheet *shareSheet() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The blocks of the figures as drawn, which a new reading updates.
    struct Figures;
    struct Breakdown;

    void render(UsageLabChanges changes);
    void renderBody();
    // The figures' blocks take the new reading in place; only a block whose shape changed
    // (another breakdown row, another cost basis) is made anew.
    void updateFigures();
    void presentExported();

    QWidget *totals(const persistence::UsageAggregate &total);
    QWidget *dayChart(const std::vector<persistence::UsageAggregate> &days);
    QWidget *breakdown(Breakdown &shown, const QString &title,
                       const std::vector<persistence::UsageAggregate> &groups,
                       const QString &identifier, const std::optional<QString> &footer);
    QWidget *basisCard(const Loaded &loaded);
    // Puts `fresh` where `old` stands in the body and lets `old` go.
    void replaceBlock(QWidget *old, QWidget *fresh);

    AppModel &m_app;
    std::unique_ptr<UsageLabController> m_controller;
    design::SegmentedControl *m_period;
    QWidget *m_export;
    QMenu *m_exportMenu;
    QAction *m_exportCSV;
    QAction *m_exportJSON;
    QVBoxLayout *m_errorSlot;
    QVBoxLayout *m_body;
    QPointer<ZorvaSheet> m_sheet;
    std::unique_ptr<Figures> m_figures;
};

} // namespace zorva::ui
