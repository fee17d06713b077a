#pragma once

#include "TemporaryDirectory.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace zorva::persistence::testing {

// A store on a database file in a private folder of its own, removed afterwards.
struct TemporaryStore {
    explicit TemporaryStore(std::int64_t maxAttachmentBytes = 26'214'400,
                            std::int64_t diagnosticsCapacity = 500)
        : store(directory / "zorva.sqlite", std::nullopt,
                ZorvaStore::Options(maxAttachmentBytes, diagnosticsCapacity)) {}

    [[nodiscard]] std::filesystem::path attachments() const { return store.attachmentsDirectory(); }

    TemporaryDirectory directory;
    ZorvaStore store;
};

// A date a whole number of microseconds after 2001-01-01, as stored columns keep it.
inline core::Date at(double secondsSinceReferenceDate) {
    return core::dates::fromSecondsSinceReferenceDate(secondsSinceReferenceDate);
}

} // namespace zorva::persistence::testing
