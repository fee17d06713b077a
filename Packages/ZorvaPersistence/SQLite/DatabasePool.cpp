#include "ZorvaPersistence/SQLite/DatabasePool.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace zorva::persistence {

DatabasePool::DatabasePool(const std::filesystem::path &path,
                           const DatabaseConfiguration &configuration,
                           const std::function<void(Database &)> &inspect, int maximumReaderCount)
    : m_path(path)
    , m_configuration(configuration)
    , m_maximumReaderCount(std::max(1, maximumReaderCount)) {
    m_idleReaders.reserve(static_cast<std::size_t>(m_maximumReaderCount));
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
    // Freed pages and cells are zeroed, so no deleted text stays in the file or its log.
    m_writer->execute("PRAGMA secure_delete = ON");
    observeCommits(*m_writer);
}

DatabasePool::~DatabasePool() {
    {
        std::unique_lock lock(m_readersMutex);
        m_closing = true;
        m_readersChanged.notify_all();
        m_readersChanged.wait(lock, [&] { return m_activeReads == 0; });
    }
    // Readers first: the writer's close checkpoints and removes the WAL file once it is last.
    m_idleReaders.clear();
    const std::lock_guard writing(m_writerMutex);
    m_writer.reset();
}

std::unique_ptr<Database> DatabasePool::acquireReader(const std::stop_token &stop) {
    std::unique_lock lock(m_readersMutex);
    ++m_activeReads;
    // Until the reader is handed out: on a failure this read is no longer active.
    const auto leave = [&] {
        --m_activeReads;
        m_readersChanged.notify_all();
    };
    const bool available = m_readersChanged.wait(lock, stop, [&] {
        return m_closing || !m_idleReaders.empty() || m_openReaders < m_maximumReaderCount;
    });
    if (m_closing) {
        leave();
        throw SQLiteError(SQLITE_MISUSE, "the database pool is closing");
    }
    if (!available) {
        leave();
        throw core::CancellationError();
    }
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
        leave();
        throw;
    }
}

void DatabasePool::releaseReader(std::unique_ptr<Database> reader) {
    std::lock_guard lock(m_readersMutex);
    m_idleReaders.push_back(std::move(reader)); // room reserved for every reader
    --m_activeReads;
    // Under the lock: once it is released a closing pool may go at once.
    m_readersChanged.notify_all();
}

void DatabasePool::readErased(const Body &body, const std::stop_token &stop) {
    auto reader = acquireReader(stop);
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
