#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::persistence::testing {

// A key-like secret the redactor masks.
inline const std::string apiKey = "sk-proj-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";

// The ids of records, in their order.
template <class Record>
std::vector<std::string> idsOf(const std::vector<Record> &records) {
    std::vector<std::string> out;
    for (const auto &record : records) {
        out.push_back(record.id);
    }
    return out;
}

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

// The process under a comma-decimal locale while it lives, as a user's environment may set it.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        const char *previous = std::setlocale(LC_ALL, nullptr);
        m_saved = previous ? previous : "C";
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (m_active) {
            std::locale::global(std::locale("de_DE.UTF-8"));
        }
    }
    ~CommaDecimalLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, m_saved.c_str());
    }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    // False when the locale is not installed (scripts/bootstrap generates it).
    [[nodiscard]] bool active() const noexcept { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

} // namespace zorva::persistence::testing
