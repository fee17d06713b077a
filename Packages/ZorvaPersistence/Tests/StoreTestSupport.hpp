#pragma once

#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence::testing {

// What tests reach of a store beyond its operations.
struct StoreAccess {
    // The store's database writer: for statements outside a transaction (VACUUM, foreign keys
    // switched off) and for its change observers.
    [[nodiscard]] static DatabaseWriter &databaseWriter(const ZorvaStore &store) noexcept {
        return *store.m_writer;
    }
};

} // namespace zorva::persistence::testing
