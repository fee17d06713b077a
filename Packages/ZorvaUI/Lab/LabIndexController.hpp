#pragma once

// The Lab index's figures: the usage of the last 30 days, read from the store while the index is
// shown and again after every committed change to the usage table, one read at a time.

#include "ZorvaPersistence/Records/UsageAggregate.hpp"

#include <QFlags>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class Runner;
class RunnerScope;
struct LabIndexProbe;

enum class LabIndexChange { total = 1, error = 2 };
Q_DECLARE_FLAGS(LabIndexChanges, LabIndexChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(LabIndexChanges)

struct LabIndexState {
    // The last 30-day total read; absent until a read succeeds. A failed read keeps it.
    std::optional<persistence::UsageAggregate> total;
    // The message of the latest read when it failed; a success clears it.
    std::optional<QString> error;
    friend bool operator==(const LabIndexState &, const LabIndexState &) = default;
};

// What the summary card shows.
struct LabSummary {
    struct Loading {
        friend bool operator==(const Loading &, const Loading &) = default;
    };
    struct Empty {
        friend bool operator==(const Empty &, const Empty &) = default;
    };
    // Absent figures show the tile's placeholder.
    struct Figures {
        std::optional<QString> requests;
        std::optional<QString> tokens;
        std::optional<QString> knownCost;
        friend bool operator==(const Figures &, const Figures &) = default;
    };
    std::variant<Loading, Empty, Figures> card;
    // The inline error notice's message.
    std::optional<QString> error;
    friend bool operator==(const LabSummary &, const LabSummary &) = default;
};

// Requests in the user's locale, tokens compact, the known cost only when some request was
// priced; a figure past what can be counted is absent.
[[nodiscard]] LabSummary labSummary(const LabIndexState &state);

class LabIndexController final : public QObject {
    Q_OBJECT

public:
    // `runner` must outlive the controller.
    LabIndexController(std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                       QObject *parent = nullptr);
    ~LabIndexController() override;

    [[nodiscard]] const LabIndexState &state() const noexcept { return m_state; }

    // Follows the usage table from now on: a read at once and after every change, one at a
    // time, the changes during a read coalesced into one more. A second call starts anew.
    void observe();
    // Ends the observation; the state stays.
    void stopObserving();
    [[nodiscard]] bool isObserving() const noexcept { return m_observation != nullptr; }

Q_SIGNALS:
    void changed(zorva::ui::LabIndexChanges what);

private:
    // Tests put a state directly through it.
    friend struct LabIndexProbe;

    void apply(persistence::UsageAggregate total);
    void fail(const QString &message);

    std::shared_ptr<persistence::ZorvaStore> m_store;
    Runner &m_runner;
    LabIndexState m_state;
    std::unique_ptr<RunnerScope> m_observation;
};

} // namespace zorva::ui
