/*
 * Serves reads and writes from one in-memory connection under one mutex, with reads in a deferred
 * transaction while the connection is switched to query-only and writes in an immediate one.
 */
#include "ZorvaPersistence/SQLite/DatabaseQueue.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

namespace zorva::persistence {

DatabaseQueue::DatabaseQueue(const DatabaseConfiguration &configuration)
    : m_db(std::make_unique<Database>(std::string(), OpenMode::memory, configuration)) {
    observeCommits(*m_db);
}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::readErased(const Body &body, const std::stop_token &stop) {
    core::throwIfCancelled(stop);
    std::lock_guard lock(m_mutex);
    // The one connection also writes; a read must not.
    m_db->execute("PRAGMA query_only = 1");
    try {
        m_db->inTransaction(TransactionKind::deferred, [&] { body(*m_db); });
    } catch (...) {
        // The switch belongs to the connection, not to the transaction, so it has to be undone on
        // failure too or the next write would be refused.
        m_db->execute("PRAGMA query_only = 0");
        throw;
    }
    m_db->execute("PRAGMA query_only = 0");
}

void DatabaseQueue::writeErased(const Body &body) {
    std::lock_guard lock(m_mutex);
    m_db->inTransaction(TransactionKind::immediate, [&] { body(*m_db); });
}

void DatabaseQueue::writeWithoutTransactionErased(const Body &body) {
    std::lock_guard lock(m_mutex);
    body(*m_db);
}

} // namespace zorva::persistence
