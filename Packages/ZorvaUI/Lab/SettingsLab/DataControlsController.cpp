/*
 * Runs the data page's background work and keeps the one state its view draws from. Methods update
 * the state first and then emit `changed` once, with flags for the parts touched, so a slot
 * reading state() finds the whole update. Storage reads belong to a scope the controller owns;
 * exports run on the application's jobs and deletions go to startDeletion, both given a guarded
 * pointer back. A deletion passes through ask, run and then finishDeletion or failDeletion; an
 * export through export_, finishExport and endSharing.
 */
#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Export/FullExport.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataDeletion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {
namespace {

// What the export job made: its folder and what the store wrote into it.
struct WrittenExport {
    // Travels with the summary so that the folder stays held from the job until the share bundle
    // has its own copy.
    ExportedFile folder;
    persistence::FullExportSummary summary;
};

} // namespace

DataControlsController::DataControlsController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_reads(std::make_unique<RunnerScope>(*this, app.runner())) {}

DataControlsController::~DataControlsController() {
    // The completion of a read captures a bare `this`, so the scope must go while the controller
    // is still whole.
    m_reads.reset();
}

void DataControlsController::loadStorage() {
    m_reads->run<persistence::StorageUsage>(
        [store = m_app.sharedStore()](std::stop_token) {
            return persistence::storageUsage(*store);
        },
        [this](JobResult<persistence::StorageUsage> &result) {
            // A failed read leaves this empty, which clears a figure shown earlier instead of
            // keeping one that may be out of date.
            std::optional<persistence::StorageUsage> storage;
            if (result.value) {
                storage = *result.value;
            }
            if (m_state.storage != storage) {
                m_state.storage = storage;
                Q_EMIT changed(DataControlsChange::storage);
            }
        });
}

void DataControlsController::stopLoading() {
    // Replacing the scope drops the old reads and leaves a new one ready for the next
    // loadStorage().
    m_reads = std::make_unique<RunnerScope>(*this, m_app.runner());
}

void DataControlsController::ask(Kind kind) {
    if (m_state.pending != kind) {
        m_state.pending = kind;
        Q_EMIT changed(DataControlsChange::pending);
    }
}

void DataControlsController::endAsking() {
    if (m_state.pending) {
        m_state.pending.reset();
        Q_EMIT changed(DataControlsChange::pending);
    }
}

void DataControlsController::run(Kind kind) {
    // One deletion runs at a time, whatever its kind.
    if (m_state.working) {
        return;
    }
    // The flags are collected so that one signal covers the whole change: clearing an old report
    // as well gives 2 | 4 = 6.
    DataControlsChanges changes = DataControlsChange::working;
    m_state.working = kind;
    if (m_state.report) {
        m_state.report.reset();
        changes |= DataControlsChange::report;
    }
    if (m_state.failure) {
        m_state.failure.reset();
        changes |= DataControlsChange::failure;
    }
    // Sent before the work starts, so the view shows the kind as busy before an outcome can
    // arrive.
    Q_EMIT changed(changes);
    startDeletion(m_app, kind, QPointer<DataControlsController>(this));
}

void DataControlsController::finishDeletion(QString report,
                                            std::optional<persistence::StorageUsage> storage) {
    // The report is flagged even if its text equals the last one, but storage only when the
    // figures differ.
    DataControlsChanges changes = DataControlsChange::report;
    if (m_state.storage != storage) {
        m_state.storage = storage;
        changes |= DataControlsChange::storage;
    }
    m_state.report = std::move(report);
    if (m_state.working) {
        m_state.working.reset();
        changes |= DataControlsChange::working;
    }
    Q_EMIT changed(changes);
}

void DataControlsController::failDeletion(DeletionFailure failure) {
    // run() has already cleared the last report, so a failed run leaves only its failure to show.
    DataControlsChanges changes = DataControlsChange::failure;
    m_state.failure = std::move(failure);
    if (m_state.working) {
        m_state.working.reset();
        changes |= DataControlsChange::working;
    }
    Q_EMIT changed(changes);
}

void DataControlsController::export_() {
    if (m_state.isExporting) {
        return;
    }
    m_state.isExporting = true;
    Q_EMIT changed(DataControlsChange::exporting);
    // Captured apart from the guarded controller, because the toast must appear even after the
    // controller is gone.
    AppModel *app = &m_app;
    m_app.jobs().run<WrittenExport>(
        [store = m_app.sharedStore()](std::stop_token) {
            // Spares what a live export or an open sheet holds.
            ExportSweeper::sweepClosing({});
            ExportedFile folder = ExportedFile::folder("TEVK Zorva export");
            persistence::FullExportSummary summary =
                persistence::exportAll(*store, folder.url(), core::now());
            return WrittenExport{std::move(folder), std::move(summary)};
        },
        [app, self = QPointer<DataControlsController>(this)](JobResult<WrittenExport> &result) {
            if (result.failure) {
                show(*app, QString::fromStdString(core::ZorvaError::wrap(result.failure).message()),
                     design::Toast::Kind::error);
                if (self) {
                    self->finishExport(std::nullopt);
                }
                return;
            }
            const WrittenExport &written = *result.value;
            ShareBundle bundle{core::UUID::random(), {written.summary.jsonURL}, written.folder};
            // With no attachment files the sheet offers the JSON file alone.
            if (written.summary.attachmentFileCount >= 1) {
                bundle.urls.push_back(written.summary.attachmentsDirectory);
            }
            if (self) {
                self->finishExport(std::move(bundle));
            }
            show(*app, exportReadyText(written.summary.totalBytes), design::Toast::Kind::success);
        });
}

void DataControlsController::finishExport(std::optional<ShareBundle> bundle) {
    // Without a bundle the export failed: the busy flag is cleared, and an earlier bundle still
    // being shared stays as it is.
    DataControlsChanges changes = DataControlsChange::exporting;
    m_state.isExporting = false;
    if (bundle) {
        m_state.shared = std::move(bundle);
        changes |= DataControlsChange::shared;
    }
    Q_EMIT changed(changes);
}

void DataControlsController::endSharing() {
    if (m_state.shared) {
        // Dropping the bundle also gives up its hold on the export folder.
        m_state.shared.reset();
        Q_EMIT changed(DataControlsChange::shared);
    }
}

} // namespace zorva::ui
