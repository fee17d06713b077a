#pragma once

// What the benchmarks page holds besides its on-device run: every stored benchmark record with
// its notes decoded once per read, the message of the last failed read, and the page's flags.
// The records are read on the runner while the page is shown, at once and after every
// committed change to the benchmark table, one read at a time.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <QFlags>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zorva::local {
struct LocalModelCard;
} // namespace zorva::local

namespace zorva::ui {

class AppModel;
class LabRunController;
class LocalBenchmarkController;
class RunnerScope;

enum class BenchmarksPageChange {
    records = 1 << 0,
    historyError = 1 << 1,
    probeModel = 1 << 2,
    showPicker = 1 << 3,
    confirmClear = 1 << 4,
    showAllCatalogue = 1 << 5,
    titlePromptCount = 1 << 6,
    exported = 1 << 7,
    // The probe controller was made, or its phase changed.
    probe = 1 << 8,
};
Q_DECLARE_FLAGS(BenchmarksPageChanges, BenchmarksPageChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(BenchmarksPageChanges)

// A stored record and its notes; absent notes when they do not decode.
struct BenchmarkEntry {
    persistence::BenchmarkRecord record;
    std::optional<BenchmarkNotes> notes;
    friend bool operator==(const BenchmarkEntry &, const BenchmarkEntry &) = default;
};

struct BenchmarksPageState {
    // Every record, newest first; absent until a read succeeds. A failed read keeps it.
    std::optional<std::vector<BenchmarkEntry>> records;
    // The message of the latest read when it failed; a success clears it.
    std::optional<QString> historyError;
    // The cloud model the latency probe measures.
    std::optional<core::ModelRef> probeModel;
    bool showPicker = false;
    bool confirmClear = false;
    bool showAllCatalogue = false;
    // The prompts of the chosen set, counted when the set changes.
    std::int64_t titlePromptCount = 0;
    // An export waiting to be shared.
    std::optional<ExportedFile> exported;

    // The "More" menu needs at least one record.
    [[nodiscard]] bool menuEnabled() const noexcept { return records && !records->empty(); }
    friend bool operator==(const BenchmarksPageState &, const BenchmarksPageState &) = default;
};

// The sets a model may run, in declaration order: the vision set only for a card that declares
// vision; `card` is null when the model has none.
[[nodiscard]] std::vector<local::LocalBenchmark::PromptSet>
availableSets(const local::LocalModelCard *card);

// The entries of stored records, newest first as read.
[[nodiscard]] std::vector<BenchmarkEntry>
benchmarkEntries(std::vector<persistence::BenchmarkRecord> records);

class BenchmarksPageController final : public QObject {
    Q_OBJECT

public:
    // `app` must outlive the controller.
    explicit BenchmarksPageController(AppModel &app, QObject *parent = nullptr);
    ~BenchmarksPageController() override;

    [[nodiscard]] const BenchmarksPageState &state() const noexcept { return m_state; }
    [[nodiscard]] LocalBenchmarkController &local() const noexcept { return *m_local; }
    // The latency probe's run, made by the first probe; null before.
    [[nodiscard]] LabRunController *probe() const noexcept { return m_probe; }
    [[nodiscard]] AppModel &app() const noexcept { return m_app; }

    // The sets the chosen on-device model may run.
    [[nodiscard]] std::vector<local::LocalBenchmark::PromptSet> availableSets() const;
    // The section title's count: the run's while one runs, else the chosen set's.
    [[nodiscard]] std::int64_t promptCount() const;

    // The page is shown: chooses the first installed model when none is chosen and follows
    // the benchmark table. A second call starts anew.
    void appear();
    // The page is hidden: the observation ends, the state stays.
    void disappear();
    [[nodiscard]] bool isObserving() const noexcept { return m_observation != nullptr; }

    void setProbeModel(std::optional<core::ModelRef> model);
    void setShowPicker(bool shown);
    void setConfirmClear(bool shown);
    void setShowAllCatalogue(bool shown);
    // The share sheet went away.
    void setExported(std::optional<ExportedFile> file);

    // Deletes one record; a failure shows its message as an error toast.
    void delete_(const std::string &id);
    // Deletes every record and says how many went.
    void clear();
    // Writes every record in `format` into a new export folder, then sets `exported`.
    void export_(persistence::ExportFormat format);

    // Probes `probeModel` with one short request; nothing without one.
    void runProbe();
    // Saves the record of a probe that is done; a failed save is dropped.
    void saveProbe();

Q_SIGNALS:
    void changed(zorva::ui::BenchmarksPageChanges what);

private:
    void apply(std::vector<BenchmarkEntry> records);
    void fail(const QString &message);
    void countPrompts();
    void keepSetAvailable();
    template <class T>
    void assign(T &field, T value, BenchmarksPageChange change);

    AppModel &m_app;
    LocalBenchmarkController *m_local;
    BenchmarksPageState m_state;
    std::unique_ptr<RunnerScope> m_observation;
    LabRunController *m_probe = nullptr;
    // What the page's jobs reach the controller by; cleared when it goes, so a job that
    // outlives the page drops what the page would have shown.
    struct Link {
        BenchmarksPageController *controller = nullptr;
    };
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

} // namespace zorva::ui
