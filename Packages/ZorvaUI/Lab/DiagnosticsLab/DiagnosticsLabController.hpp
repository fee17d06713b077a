#pragma once

// The request log page's state and work: the newest rows read while the page is shown and again
// after every committed change to the log, one read at a time; the provider filter; clearing.

#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabContent.hpp"

#include <QFlags>
#include <QObject>

#include <memory>

namespace zorva::ui {

class AppModel;
class RunnerScope;
struct DiagnosticsLabProbe;

enum class DiagnosticsChange { items = 1, error = 2, filter = 4, confirmClear = 8 };
Q_DECLARE_FLAGS(DiagnosticsChanges, DiagnosticsChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(DiagnosticsChanges)

class DiagnosticsLabController final : public QObject {
    Q_OBJECT

public:
    // `app` must outlive the controller.
    explicit DiagnosticsLabController(AppModel &app, QObject *parent = nullptr);
    ~DiagnosticsLabController() override;

    [[nodiscard]] const DiagnosticsLabState &state() const noexcept { return m_state; }
    // The rows the store keeps, from its options.
    [[nodiscard]] std::int64_t capacity() const;

    // Follows the log from now on: a read at once and after every change, the changes during a
    // read coalesced into one more. A second call starts anew.
    void observe();
    void stopObserving();
    [[nodiscard]] bool isObserving() const noexcept { return m_observation != nullptr; }
    // How many reads the observations have started.
    [[nodiscard]] int reads() const noexcept { return m_reads; }

    void setFilter(std::optional<core::ProviderKind> filter);
    void setConfirmClear(bool shown);
    // Deletes the whole log; the toast says how many rows went. Finishes after the page goes.
    void clear();

Q_SIGNALS:
    void changed(zorva::ui::DiagnosticsChanges what);

private:
    friend struct DiagnosticsLabProbe;

    void apply(std::vector<core::RequestDiagnostic> items);
    void fail(const QString &message);

    AppModel &m_app;
    DiagnosticsLabState m_state;
    std::unique_ptr<RunnerScope> m_observation;
    int m_reads = 0;
};

} // namespace zorva::ui
