#pragma once

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/SQLite/ChangeObservers.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zorva::persistence {

// Access to one database from any thread: reads in read transactions, writes serialised in
// write transactions that roll back when their closure throws. Every call blocks until its
// closure has run; callers run it on a worker. A closure must not call back into the same
// writer (that would wait for itself), and must not keep the connection it receives.
class DatabaseWriter {
public:
    DatabaseWriter() = default;
    virtual ~DatabaseWriter() = default;
    DatabaseWriter(const DatabaseWriter &) = delete;
    DatabaseWriter &operator=(const DatabaseWriter &) = delete;

    // Runs `body(Database &)` in a read-only transaction and returns its result. Waiting for a
    // free connection ends with core::CancellationError when `stop` is requested.
    template <class F>
    auto read(F &&body, const std::stop_token &stop = {}) {
        return run(body, [this, &stop](const Body &erased) { readErased(erased, stop); });
    }

    // Runs `body(Database &)` in a write transaction on the single writer connection. The
    // result is returned after the commit (and after the commit's deferred actions ran).
    template <class F>
    auto write(F &&body) {
        return run(body, [this](const Body &erased) { writeErased(erased); });
    }

    // Runs `body` on the writer connection outside any transaction (VACUUM, checkpoints,
    // checks that must not interleave with writes).
    template <class F>
    auto writeWithoutTransaction(F &&body) {
        return run(body, [this](const Body &erased) { writeWithoutTransactionErased(erased); });
    }

    // The observers of this writer's commits.
    [[nodiscard]] const std::shared_ptr<ChangeObservers> &changeObservers() const noexcept {
        return m_observers;
    }

protected:
    using Body = std::function<void(Database &)>;

    virtual void readErased(const Body &body, const std::stop_token &stop) = 0;
    virtual void writeErased(const Body &body) = 0;
    virtual void writeWithoutTransactionErased(const Body &body) = 0;

    // Connects a writer connection's commit reports to the observers.
    void observeCommits(Database &writer) {
        writer.setCommitObserver([observers = m_observers](const std::set<std::string> &tables) {
            observers->notify(tables);
        });
    }

private:
    template <class F, class Runner>
    static auto run(F &body, const Runner &runner) {
        using R = std::remove_cvref_t<std::invoke_result_t<F &, Database &>>;
        if constexpr (std::is_void_v<R>) {
            runner([&](Database &db) { body(db); });
        } else {
            std::optional<R> result;
            runner([&](Database &db) { result.emplace(body(db)); });
            return std::move(*result);
        }
    }

    std::shared_ptr<ChangeObservers> m_observers = std::make_shared<ChangeObservers>();
};

} // namespace zorva::persistence
