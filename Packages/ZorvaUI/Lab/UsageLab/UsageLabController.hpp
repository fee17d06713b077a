#pragma once

// The usage page's controller: the one state the page renders, its reading of the ledger (five
// reads at once on the application's jobs, again after every committed change to the usage
// table while the page is shown, one reading at a time) and its exports, which finish (and
// toast) after the page has gone.

#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabState.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <cstdint>
#include <memory>

namespace zorva::ui {

class AppModel;
class RunnerScope;

enum class UsageLabChange { period = 1, measure = 2, loaded = 4, error = 8, exported = 16 };
Q_DECLARE_FLAGS(UsageLabChanges, UsageLabChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(UsageLabChanges)

class UsageLabController final : public QObject {
    Q_OBJECT

public:
    explicit UsageLabController(AppModel &app, UsageLabClock clock = UsageLabClock::system(),
                                QObject *parent = nullptr);
    ~UsageLabController() override;

    [[nodiscard]] const UsageLabState &state() const noexcept { return m_state; }
    [[nodiscard]] const UsageLabClock &clock() const noexcept { return m_clock; }

    // A new period; while observing, the old period's observation ends and the new one reads
    // at once.
    void setPeriod(UsageLabState::Period period);
    // Redraws only: nothing is read.
    void setMeasure(UsageLabState::Measure measure);

    // Follows the usage table for the current period: a reading at once and after every
    // change, the next change taken only once that reading has applied.
    void observe();
    void stopObserving();
    [[nodiscard]] bool isObserving() const noexcept { return m_observation != nullptr; }

    // One reading of the current period: sets `loaded` and clears `error`, or sets `error` and
    // keeps `loaded`. A reading that ends after its period was left is dropped.
    QFuture<void> load();
    // Writes the current period's rows as "zorva-usage.<ext>" and sets `exported`; a failure
    // toasts. Named apart from the keyword.
    void export_(persistence::ExportFormat format);
    // The share sheet closed.
    void clearExported();

    // Readings applied so far.
    [[nodiscard]] int loads() const noexcept { return m_loads; }

    // What the five reads of one reading gave.
    struct Reading;

Q_SIGNALS:
    void changed(zorva::ui::UsageLabChanges what);

private:
    friend struct UsageLabProbe;

    void apply(const Reading &reading);
    void setExported(std::optional<ExportedFile> file);

    AppModel &m_app;
    UsageLabClock m_clock;
    UsageLabState m_state;
    // Counts the period choices, so that a reading can tell whether its choice still stands.
    std::uint64_t m_choice = 0;
    // The choice the shown figures were read for: a new period's figures are new even when
    // they equal the last period's.
    std::uint64_t m_loadedChoice = 0;
    std::unique_ptr<RunnerScope> m_observation;
    int m_loads = 0;
};

} // namespace zorva::ui
