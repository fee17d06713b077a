#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::providers {

// The turns of a conversation in a protocol that merges consecutive messages of one role: each
// append adds its items to the last turn when the role is the same, else starts a turn. Items
// are moved, never copied, so large inline data exists once.
class MergedTurns {
public:
    // `itemsKey` names the list member of a turn ("parts", "content").
    explicit MergedTurns(std::string_view itemsKey)
        : m_itemsKey(itemsKey) {}

    // Nothing for no items.
    void append(std::string_view role, core::JSONValue::Array items) {
        if (items.empty())
            return;
        if (!m_turns.empty() && m_turns.back().first == role) {
            auto &last = m_turns.back().second;
            std::move(items.begin(), items.end(), std::back_inserter(last));
            return;
        }
        m_turns.emplace_back(std::string(role), std::move(items));
    }

    // One {"role", itemsKey} object per turn, in order.
    [[nodiscard]] core::JSONValue::Array take() && {
        core::JSONValue::Array result;
        result.reserve(m_turns.size());
        for (auto &[role, items] : m_turns) {
            core::JSONValue::Object turn;
            turn.emplace("role", std::move(role));
            turn.emplace(std::string(m_itemsKey), std::move(items));
            result.emplace_back(std::move(turn));
        }
        return result;
    }

private:
    std::string_view m_itemsKey;
    std::vector<std::pair<std::string, core::JSONValue::Array>> m_turns;
};

} // namespace zorva::providers
