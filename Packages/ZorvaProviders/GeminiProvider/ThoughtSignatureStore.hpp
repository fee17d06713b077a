#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorva::providers {

// The thought signatures Gemini attaches to function calls, by tool-call identifier, kept for
// the process so that later turns can send them back. Bounded: the oldest first-stored
// identifiers are evicted. Safe to use from any thread.
class ThoughtSignatureStore {
public:
    static constexpr std::size_t capacity = 512;

    ThoughtSignatureStore() = default;
    ThoughtSignatureStore(const ThoughtSignatureStore &) = delete;
    ThoughtSignatureStore &operator=(const ThoughtSignatureStore &) = delete;

    // The process-wide store, made on first use.
    [[nodiscard]] static ThoughtSignatureStore &shared();

    // A later signature for a known identifier replaces the earlier one and keeps its place.
    void store(std::string signature, const std::string &identifier);
    [[nodiscard]] std::optional<std::string> signature(std::string_view identifier) const;
    [[nodiscard]] std::size_t count() const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_values;
    std::deque<std::string> m_order; // first insertion order, oldest first
};

} // namespace zorva::providers
