/*
 * Represents the ending of a run as one of five alternatives, each carrying just the data that
 * ending has. Values are made by the named factories, which hand a payload struct to the private
 * constructor, and are read back through as() or value(). The fields() functions describe members
 * to the core helpers that encode payloads, compare statuses and hash them.
 */
#pragma once

#include "ZorvaAgents/AgentModel/BudgetKind.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <string>
#include <tuple>
#include <variant>

namespace zorva::agents {

// How a run or a sub-agent ended.
class AgentRunStatus {
public:
    struct Completed {
        static constexpr auto fields() { return std::tuple{}; }
    };
    struct Stopped {
        static constexpr auto fields() { return std::tuple{}; }
    };
    struct BudgetExceeded {
        BudgetKind kind;
        static constexpr auto fields() {
            // The key has to match the one fromJSON() asks for, or a written status could not be
            // read back.
            return std::tuple{core::field("_0", &BudgetExceeded::kind)};
        }
    };
    struct Failed {
        std::string message;
        static constexpr auto fields() { return std::tuple{core::field("_0", &Failed::message)}; }
    };
    struct CycleDetected {
        std::string reason;
        static constexpr auto fields() {
            return std::tuple{core::field("_0", &CycleDetected::reason)};
        }
    };
    using Value = std::variant<Completed, Stopped, BudgetExceeded, Failed, CycleDetected>;

    [[nodiscard]] static AgentRunStatus completed() { return {Completed{}}; }
    [[nodiscard]] static AgentRunStatus stopped() { return {Stopped{}}; }
    [[nodiscard]] static AgentRunStatus budgetExceeded(BudgetKind kind) {
        return {BudgetExceeded{kind}};
    }
    [[nodiscard]] static AgentRunStatus failed(std::string message) {
        return {Failed{std::move(message)}};
    }
    [[nodiscard]] static AgentRunStatus cycleDetected(std::string reason) {
        return {CycleDetected{std::move(reason)}};
    }

    [[nodiscard]] const Value &value() const { return m_value; }
    template <class Case>
    [[nodiscard]] const Case *as() const {
        // Null when another case is held. The pointer leads into this object, so it must not
        // outlive it or an assignment to it.
        return std::get_if<Case>(&m_value);
    }

    // The closing line shown for this ending ("Stopped at the time limit").
    [[nodiscard]] std::string label() const;

    // One member named after the case over {"_0": payload}, or {} for the cases without one.
    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    [[nodiscard]] static AgentRunStatus fromJSON(const core::JSONValue &json,
                                                 const core::CodingOptions &options = {});

    // Equality and hashing see the whole variant as one field. The coded form does not use this
    // name: toJSON() writes the case name instead.
    static constexpr auto fields() {
        return std::tuple{core::field("value", &AgentRunStatus::m_value)};
    }
    friend bool operator==(const AgentRunStatus &a, const AgentRunStatus &b) {
        return core::equalFields(a, b);
    }

private:
    // Left implicit because the factories return a braced payload, which an explicit constructor
    // would not accept.
    template <class Case>
    AgentRunStatus(Case payload)
        : m_value(std::in_place_type<Case>, std::move(payload)) {}

    // The order of the alternatives is part of the coded form, as toJSON() looks up names by
    // index.
    Value m_value;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::AgentRunStatus>
    : zorva::core::FieldHash<zorva::agents::AgentRunStatus> {};
