#pragma once

#include "ZorvaPersistence/SQLite/DatabaseWriter.hpp"

#include <memory>
#include <mutex>

namespace zorva::persistence {

// A private in-memory database on one connection; reads and writes take turns on it.
class DatabaseQueue final : public DatabaseWriter {
public:
    explicit DatabaseQueue(const DatabaseConfiguration &configuration);
    ~DatabaseQueue() override;

protected:
    void readErased(const Body &body, const std::stop_token &stop) override;
    void writeErased(const Body &body) override;
    void writeWithoutTransactionErased(const Body &body) override;

private:
    std::mutex m_mutex;
    std::unique_ptr<Database> m_db;
};

} // namespace zorva::persistence
