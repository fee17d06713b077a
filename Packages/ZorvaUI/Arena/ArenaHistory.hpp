#pragma once

// The arena's history: every stored comparison, newest first, kept current while the page is
// shown, with renaming and deleting. The page renders this controller; the store work it does
// runs on the application's runner.

#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class Runner;
class RunnerScope;

enum class ArenaHistoryChange { sessions, error };

struct ArenaHistoryState {
    // As last read; absent until the first read succeeds.
    std::optional<std::vector<persistence::ArenaSessionRecord>> sessions;
    // The message of a failed read while no list has been read yet.
    std::optional<QString> error;
};

// What one row shows.
struct ArenaHistoryRow {
    QString title;
    QString prompt;
    QString date;
    bool blind = false;
    friend bool operator==(const ArenaHistoryRow &, const ArenaHistoryRow &) = default;
};

// The row of a record: its title or "Untitled comparison", its prompt, its creation time as an
// abbreviated date with a short time in `locale` (the user's when empty) and `timeZone`, and
// whether it was blind.
[[nodiscard]] ArenaHistoryRow arenaHistoryRow(const persistence::ArenaSessionRecord &record,
                                              const std::string &locale = {},
                                              const std::string &timeZone = {});

class ArenaHistoryController final : public QObject {
    Q_OBJECT

public:
    using Toaster = std::function<void(design::Toast)>;

    // `runner` must outlive the controller; `toast` shows the outcome of renames and deletes.
    ArenaHistoryController(std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                           Toaster toast, QObject *parent = nullptr);
    ~ArenaHistoryController() override;

    [[nodiscard]] const ArenaHistoryState &state() const noexcept { return m_state; }

    // Follows the store's arena tables from now on, reloading at once and after each change, one
    // reload at a time; a second call starts anew.
    void observe();
    // Ends the observation (the page went).
    void stopObserving();
    // One reload ("Try again").
    QFuture<void> reload();
    // Stores the title trimmed of white space and line ends, empty included.
    void rename(const persistence::ArenaSessionRecord &record, const QString &title);
    void remove(const persistence::ArenaSessionRecord &record);

Q_SIGNALS:
    void changed(zorva::ui::ArenaHistoryChange what);

private:
    // Reads every comparison as a job of `scope` and applies the result.
    QFuture<void> readOn(RunnerScope &scope);
    void applyRead(std::vector<persistence::ArenaSessionRecord> sessions);
    void applyFailure(const QString &message);

    std::shared_ptr<persistence::ZorvaStore> m_store;
    Runner &m_runner;
    Toaster m_toast;
    ArenaHistoryState m_state;
    // Renames, deletes and "Try again": not bound to the page.
    std::unique_ptr<RunnerScope> m_jobs;
    // The observation, replaced at each showing.
    std::unique_ptr<RunnerScope> m_observation;
};

} // namespace zorva::ui
