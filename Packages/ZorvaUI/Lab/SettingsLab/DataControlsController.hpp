#pragma once

// The data controls page's state and work: the storage figure while the page is shown, the
// whole-store export and the deletions with their confirmation. Exports and deletions run on
// the application's jobs, so leaving the page stops neither and their toasts still show; what
// they finish reaches this state only while the controller exists.

#include "ZorvaUI/Lab/SettingsLab/DataControlsContent.hpp"

#include <QFlags>
#include <QObject>

#include <memory>

namespace zorva::ui {

class AppModel;
class RunnerScope;

enum class DataControlsChange {
    pending = 1,
    working = 2,
    report = 4,
    failure = 8,
    exporting = 16,
    shared = 32,
    storage = 64,
};
Q_DECLARE_FLAGS(DataControlsChanges, DataControlsChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(DataControlsChanges)

class DataControlsController final : public QObject {
    Q_OBJECT

public:
    using Kind = DataControlsKind;

    // `app` must outlive the controller.
    explicit DataControlsController(AppModel &app, QObject *parent = nullptr);
    ~DataControlsController() override;

    [[nodiscard]] const DataControlsState &state() const noexcept { return m_state; }
    [[nodiscard]] AppModel &app() const noexcept { return m_app; }

    // Reads the storage figures; none when they cannot be read. While the page is shown.
    void loadStorage();
    // Drops a reading still under way (the page left the screen).
    void stopLoading();

    // The confirmation for a kind: asked, then closed by either button or a dismissal.
    void ask(Kind kind);
    void endAsking();

    // Starts the kind's deletion unless one runs: `working` is set and the report and failure
    // cleared at once, the outcome arrives later.
    void run(Kind kind);

    // Sweeps what no live export holds, exports the store into a new export folder and offers
    // it in the share sheet with a toast; a failure toasts its message. Ignored while one runs.
    void export_();
    // The share sheet closed.
    void endSharing();

    // A run's ending, from the run itself.
    void finishDeletion(QString report, std::optional<persistence::StorageUsage> storage);
    void failDeletion(DeletionFailure failure);

Q_SIGNALS:
    void changed(zorva::ui::DataControlsChanges what);

private:
    friend struct DataControlsProbe;

    void finishExport(std::optional<ShareBundle> bundle);

    AppModel &m_app;
    DataControlsState m_state;
    std::unique_ptr<RunnerScope> m_reads;
};

} // namespace zorva::ui
