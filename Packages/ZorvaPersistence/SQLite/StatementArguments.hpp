#pragma once

#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::persistence {

// The values bound to a statement's parameters: positional ("?") in order, or named (":name",
// "@name", "$name"), never spliced into the SQL text. Every parameter of a statement must get a
// value; named values the statement does not use are ignored.
class StatementArguments {
public:
    StatementArguments() = default;
    StatementArguments(std::initializer_list<DatabaseValue> positional)
        : m_positional(positional) {}
    explicit StatementArguments(std::vector<DatabaseValue> positional)
        : m_positional(std::move(positional)) {}

    // Names are given without their prefix character.
    [[nodiscard]] static StatementArguments
    named(std::initializer_list<std::pair<std::string_view, DatabaseValue>> values) {
        StatementArguments out;
        for (const auto &[name, value] : values) {
            out.set(name, value);
        }
        return out;
    }

    StatementArguments &append(DatabaseValue value) {
        m_positional.push_back(std::move(value));
        return *this;
    }
    StatementArguments &set(std::string_view name, DatabaseValue value) {
        for (auto &entry : m_named) {
            if (entry.first == name) {
                entry.second = std::move(value);
                return *this;
            }
        }
        m_named.emplace_back(std::string(name), std::move(value));
        return *this;
    }

    [[nodiscard]] const std::vector<DatabaseValue> &positional() const noexcept {
        return m_positional;
    }
    [[nodiscard]] const std::vector<std::pair<std::string, DatabaseValue>> &
    namedValues() const noexcept {
        return m_named;
    }
    [[nodiscard]] const DatabaseValue *value(std::string_view name) const noexcept {
        for (const auto &entry : m_named) {
            if (entry.first == name) {
                return &entry.second;
            }
        }
        return nullptr;
    }

private:
    std::vector<DatabaseValue> m_positional;
    std::vector<std::pair<std::string, DatabaseValue>> m_named;
};

} // namespace zorva::persistence
