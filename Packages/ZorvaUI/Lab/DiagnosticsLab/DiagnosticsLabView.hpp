#pragma once

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <unordered_map>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace zorva::design {
class EmptyStateView;
class NoticeCard;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class DiagnosticsLabController;
class DiagnosticsRowCard;
class LabLoading;

// The request log: the newest provider requests, followed live while the page is shown,
// narrowed by provider chips, cleared after a confirmation. Row cards are kept by row id and
// updated in place, never rebuilt for a read that leaves them as they were.
class DiagnosticsLabView final : public LabPage {
    Q_OBJECT

public:
    explicit DiagnosticsLabView(AppModel &app, QWidget *parent = nullptr);
    ~DiagnosticsLabView() override;

    [[nodiscard]] DiagnosticsLabController &controller() const noexcept { return *m_controller; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    void renderChips();
    void renderRows();
    void askToClear();

    DiagnosticsLabController *m_controller;
    QAbstractButton *m_clear;
    design::NoticeCard *m_error = nullptr;
    QWidget *m_errorSlot;
    LabLoading *m_loading;
    design::EmptyStateView *m_empty;
    QScrollArea *m_filterBar;
    QHBoxLayout *m_chips;
    design::ZorvaText *m_noneForProvider;
    QWidget *m_rowsBox;
    QVBoxLayout *m_rows;
    std::unordered_map<core::UUID, DiagnosticsRowCard *> m_cards;
    std::vector<core::UUID> m_order;
};

} // namespace zorva::ui
