/*
 * A settings page with a row for each kind of data, its buttons and notices kept as members so
 * that the render methods can update them in place. The controller holds the state and this widget
 * draws it. The confirmation and the share sheet come and go separately, so they are tracked by
 * guarded pointers.
 */
#pragma once

#include "ZorvaUI/Lab/SettingsLab/DataControlsKind.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QPointer>

#include <array>

class QAbstractButton;
class QMessageBox;
class QVBoxLayout;

namespace zorva::design {
class BusyIndicator;
class SymbolImage;
class ZorvaButton;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class DataControlsController;
class ZorvaSheet;

// Where the data lives, its export and its deletion: one row per kind, each asking for
// confirmation first. Renders its controller's state.
class DataControlsView final : public LabPage {
    Q_OBJECT

public:
    using Kind = DataControlsKind;

    explicit DataControlsView(AppModel &app, QWidget *parent = nullptr);
    ~DataControlsView() override;

    [[nodiscard]] DataControlsController &controller() const noexcept { return *m_controller; }
    // The confirmation and the share sheet while shown.
    [[nodiscard]] QMessageBox *confirmation() const noexcept;
    [[nodiscard]] ZorvaSheet *shareSheet() const noexcept;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Row {
        QAbstractButton *button = nullptr;
        design::SymbolImage *trash = nullptr;
        design::BusyIndicator *spinner = nullptr;
    };

    QWidget *exportSection();
    QWidget *deleteSection();
    void render();
    void renderExportTitle();
    void renderNotices();
    void askToConfirm();
    void presentShared();

    // Has no default, unlike the members below: the constructor must set it, because controller()
    // dereferences it without a check.
    DataControlsController *m_controller;
    QVBoxLayout *m_exportColumn = nullptr;
    QWidget *m_exportTitle = nullptr;
    design::ZorvaButton *m_export = nullptr;
    QVBoxLayout *m_noticeColumn = nullptr;
    QWidget *m_report = nullptr;
    QWidget *m_failure = nullptr;
    // Sized from the list of kinds, so adding a kind there adds a row here.
    std::array<Row, allDataControlsKinds.size()> m_rows{};
    // A QPointer turns null by itself when its widget is destroyed, so a closed box or sheet
    // leaves no dangling pointer.
    QPointer<QMessageBox> m_confirmation;
    QPointer<ZorvaSheet> m_sheet;
};

} // namespace zorva::ui
