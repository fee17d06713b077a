#include "ZorvaPersistence/SQLite/DatabasePool.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace zorva::persistence {

DatabasePool::DatabasePool(const std::filesystem::path &path,
                           const DatabaseConfiguration &configuration,
                           const std::function<void(Database &)> &inspect, int maximumReaderCount)
    : m_path(path)
    , m_configuration(configuration)
    , m_maximumReaderCount(std::max(1, maximumReaderCount)) {
    m_writer = std::make_unique<Database>(path.string(), OpenMode::readWriteCreate, configuration);
    if (inspect) {
        try {
            inspect(*m_writer);
        } catch (...) {
            // A refused database keeps its WAL as it is: closing the last connection would
            // otherwise fold the WAL into the main file and delete it.
            sqlite3_db_config(m_writer->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            throw;
        }
    }
    const auto mode = m_writer->fetchValue<std::string>("PRAGMA journal_mode = WAL");
    if (mode != "wal") {
        throw SQLiteError(SQLITE_ERROR, "could not switch the database to WAL journal mode");
    }
    // In WAL mode NORMAL never corrupts the file; a power loss may lose the latest commits.
    m_writer->execute("PRAGMA synchronous = NORMAL");
    observeCommits(*m_writer);
}

DatabasePool::~DatabasePool() {
    // Readers first: the writer's close checkpoints and removes the WAL file once it is last.
    m_idleReaders.clear();
    m_writer.reset();
}

std::unique_ptr<Database> DatabasePool::acquireReader() {
    std::unique_lock lock(m_readersMutex);
    m_readerReleased.wait(
        lock, [&] { return !m_idleReaders.empty() || m_openReaders < m_maximumReaderCount; });
    if (!m_idleReaders.empty()) {
        auto reader = std::move(m_idleReaders.back());
        m_idleReaders.pop_back();
        return reader;
    }
    ++m_openReaders;
    lock.unlock();
    try {
        return std::make_unique<Database>(m_path.string(), OpenMode::readOnly, m_configuration);
    } catch (...) {
        lock.lock();
        --m_openReaders;
        lock.unlock();
        m_readerReleased.notify_one();
        throw;
    }
}

void DatabasePool::releaseReader(std::unique_ptr<Database> reader) {
    {
        std::lock_guard lock(m_readersMutex);
        m_idleReaders.push_back(std::move(reader));
    }
    m_readerReleased.notify_one();
}

void DatabasePool::readErased(const Body &body) {
    auto reader = acquireReader();
    try {
        reader->inTransaction(TransactionKind::deferred, [&] { body(*reader); });
    } catch (...) {
        releaseReader(std::move(reader));
        throw;
    }
    releaseReader(std::move(reader));
}

void DatabasePool::writeErased(const Body &body) {
    std::lock_guard lock(m_writerMutex);
    m_writer->inTransaction(TransactionKind::immediate, [&] { body(*m_writer); });
}

void DatabasePool::writeWithoutTransactionErased(const Body &body) {
    std::lock_guard lock(m_writerMutex);
    body(*m_writer);
}

} // namespace zorva::persistence
