#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>

namespace zorva::persistence::testing {

// Signals are handed over on the writer's thread before write() returns, so a consumer can tell
// "one waiting" from "none" without waiting: a stop token that is already stopped only polls.
inline int pending(core::AsyncStream<StoreChange> &stream) {
    std::stop_source stopped;
    stopped.request_stop();
    try {
        return stream.next(stopped.get_token()) ? 1 : 0;
    } catch (const core::CancellationError &) {
        return 0;
    }
}

// A change stream of the tables with its first signal taken.
inline core::AsyncStream<StoreChange> observed(const ZorvaStore &store,
                                               const ZorvaTableSet &tables) {
    auto stream = store.changes(tables);
    EXPECT_EQ(pending(stream), 1);
    return stream;
}

// The subject of the notFound failure that `body` throws; absent when it throws nothing.
template <class F>
std::optional<std::string> notFoundSubject(F &&body) {
    try {
        (void)body();
    } catch (const ZorvaStoreError &error) {
        if (error == ZorvaStoreError::notFound(error.text())) {
            return error.text();
        }
        throw;
    }
    return std::nullopt;
}

} // namespace zorva::persistence::testing
