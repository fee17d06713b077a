#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace zorva::ui {

// A page of the agents tab's navigation stack, pushed over the home. A plain value: two routes
// are equal when they are the same case with equal payloads.
struct AgentRoute {
    // The run page of an agent.
    struct run {
        std::string profileID;
        static constexpr auto fields() {
            return std::tuple{core::field("profileID", &run::profileID)};
        }
        friend bool operator==(const run &, const run &) = default;
    };
    // The editor of an existing agent.
    struct edit {
        std::string profileID;
        static constexpr auto fields() {
            return std::tuple{core::field("profileID", &edit::profileID)};
        }
        friend bool operator==(const edit &, const edit &) = default;
    };
    // The editor with a new, unsaved agent.
    struct create {
        static constexpr auto fields() { return std::tuple{}; }
        friend bool operator==(const create &, const create &) = default;
    };
    // The past runs of an agent, or of every agent without an id.
    struct history {
        std::optional<std::string> profileID;
        static constexpr auto fields() {
            return std::tuple{core::field("profileID", &history::profileID)};
        }
        friend bool operator==(const history &, const history &) = default;
    };
    // The audit trail of a stored run.
    struct audit {
        std::string runID;
        static constexpr auto fields() { return std::tuple{core::field("runID", &audit::runID)}; }
        friend bool operator==(const audit &, const audit &) = default;
    };
    // The user's documents that agents may search.
    struct knowledge {
        static constexpr auto fields() { return std::tuple{}; }
        friend bool operator==(const knowledge &, const knowledge &) = default;
    };

    // In declaration order: the hash starts from the case's position.
    std::variant<run, edit, create, history, audit, knowledge> value;

    static constexpr auto fields() { return std::tuple{core::field("value", &AgentRoute::value)}; }
    // Whether the route is the run page or the editor of that agent: the pages its deletion
    // closes.
    [[nodiscard]] bool closesWith(std::string_view deletedProfileID) const;
    // The path without the routes `closesWith` names, in its order.
    [[nodiscard]] static std::vector<AgentRoute> pruned(const std::vector<AgentRoute> &path,
                                                        std::string_view deletedProfileID);
    friend bool operator==(const AgentRoute &, const AgentRoute &) = default;
};

} // namespace zorva::ui

// The case's position, then its payload (for history, whether an id is there, then the id).
template <>
struct std::hash<zorva::ui::AgentRoute> {
    [[nodiscard]] std::size_t operator()(const zorva::ui::AgentRoute &route) const;
};
