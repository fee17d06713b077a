#pragma once

#include "ZorvaPersistence/SQLite/DatabaseWriter.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace zorva::persistence {

// A database file in WAL mode with one writer connection and up to `maximumReaderCount`
// read-only connections, opened as reads need them, so reads run concurrently with each other
// and with the writer, each on its own snapshot. The writer zeroes what it frees
// ("secure_delete").
class DatabasePool final : public DatabaseWriter {
public:
    // `inspect` runs on the writer connection before the journal mode is switched to WAL, so it
    // can refuse a database without having changed its file or its WAL.
    DatabasePool(const std::filesystem::path &path, const DatabaseConfiguration &configuration,
                 const std::function<void(Database &)> &inspect = {}, int maximumReaderCount = 5);
    // Waits for the reads and the write that other threads still run on the pool; a read still
    // waiting for a connection fails instead.
    ~DatabasePool() override;

protected:
    void readErased(const Body &body, const std::stop_token &stop) override;
    void writeErased(const Body &body) override;
    void writeWithoutTransactionErased(const Body &body) override;

private:
    std::unique_ptr<Database> acquireReader(const std::stop_token &stop);
    void releaseReader(std::unique_ptr<Database> reader);

    std::filesystem::path m_path;
    DatabaseConfiguration m_configuration;

    std::mutex m_writerMutex;
    std::unique_ptr<Database> m_writer;

    std::mutex m_readersMutex;
    std::condition_variable_any m_readersChanged;
    std::vector<std::unique_ptr<Database>> m_idleReaders;
    int m_openReaders = 0;
    int m_maximumReaderCount;
    // Reads that hold a reader or wait for one; the destructor waits until none is left.
    int m_activeReads = 0;
    bool m_closing = false;
};

} // namespace zorva::persistence
