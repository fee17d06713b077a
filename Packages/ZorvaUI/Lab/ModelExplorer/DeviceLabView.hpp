#pragma once

#include "ZorvaUI/Lab/ModelExplorer/DeviceLabController.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace zorva::design {
class MetricTile;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class FactRow;

// Memory, thermal state and storage of this computer, live while shown; unloading the models
// and compacting the database.
class DeviceLabView final : public LabPage {
    Q_OBJECT

public:
    using StorageInfo = zorva::ui::StorageInfo;

    explicit DeviceLabView(AppModel &app, DeviceReaders readers = {}, QWidget *parent = nullptr);
    ~DeviceLabView() override;

    [[nodiscard]] DeviceLabController &controller() const noexcept { return *m_controller; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *deviceSection();
    QWidget *memorySection();
    QWidget *thermalSection();
    QWidget *storageSection();
    // A secondary button with the progress indicator shown beside it while its action runs.
    QWidget *actionButton(const QString &text, const QString &name, QAbstractButton *&button,
                          QWidget *&progress, QWidget *parent);
    void renderLive();
    void renderLoaded();
    void renderThermal();
    void renderStorage();
    void renderActions();

    AppModel &m_app;
    DeviceLabController *m_controller;
    std::vector<FactRow *> m_deviceRows;
    std::vector<design::MetricTile *> m_tiles;
    design::ZorvaText *m_memoryNote = nullptr;
    QWidget *m_loadedBox = nullptr;
    QVBoxLayout *m_loadedRows = nullptr;
    QAbstractButton *m_unload = nullptr;
    QWidget *m_unloadProgress = nullptr;
    QWidget *m_thermalRow = nullptr;
    QWidget *m_thermalBadge = nullptr;
    design::ZorvaText *m_thermalText = nullptr;
    std::vector<FactRow *> m_storageRows;
    QAbstractButton *m_compact = nullptr;
    QWidget *m_compactProgress = nullptr;
};

} // namespace zorva::ui
