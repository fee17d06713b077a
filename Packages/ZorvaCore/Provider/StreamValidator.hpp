#pragma once

#include "ZorvaCore/Domain/StreamEvent.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

namespace zorva::core {

// Enforces the order a provider's stream promises: a start first (an empty one is put in when
// the provider sends none), no arguments for a call that is not open, no call started or
// completed twice, no open call at a tool-calls stop, nothing after the end. Owned by one
// producer.
struct StreamValidator {
    // An event of the message has been accepted.
    bool started = false;
    // An accepted messageCompleted or error ended the message.
    bool finished = false;
    // Calls started and not yet completed, and calls completed; identifiers in normal form, so
    // equivalent spellings are one call.
    std::unordered_set<std::string> openCalls{};
    std::unordered_set<std::string> completedCalls{};

    // The events one accepted event gives, in order, held without a heap allocation.
    class Accepted {
        template <class Slot, class Event>
        class Iterator {
        public:
            explicit Iterator(Slot *slot)
                : m_slot(slot) {}
            Event &operator*() const { return **m_slot; }
            Event *operator->() const { return &**m_slot; }
            Iterator &operator++() {
                ++m_slot;
                return *this;
            }
            friend bool operator==(const Iterator &, const Iterator &) = default;

        private:
            Slot *m_slot;
        };
        using Slot = std::optional<StreamEvent>;

    public:
        [[nodiscard]] std::size_t size() const noexcept { return m_count; }
        [[nodiscard]] bool empty() const noexcept { return m_count == 0; }
        [[nodiscard]] auto begin() noexcept { return Iterator<Slot, StreamEvent>(m_slots.data()); }
        [[nodiscard]] auto end() noexcept {
            return Iterator<Slot, StreamEvent>(m_slots.data() + m_count);
        }
        [[nodiscard]] auto begin() const noexcept {
            return Iterator<const Slot, const StreamEvent>(m_slots.data());
        }
        [[nodiscard]] auto end() const noexcept {
            return Iterator<const Slot, const StreamEvent>(m_slots.data() + m_count);
        }

    private:
        friend struct StreamValidator;
        void append(StreamEvent &&event) { m_slots[m_count++].emplace(std::move(event)); }

        std::array<Slot, 2> m_slots{};
        std::size_t m_count = 0;
    };

    // The events to pass on: none (a second start), the event, or an empty start and the event.
    // Throws ZorvaError::protocolViolation saying what was wrong; the flags keep what was set
    // before the failed check.
    [[nodiscard]] Accepted accept(StreamEvent event);
};

} // namespace zorva::core
