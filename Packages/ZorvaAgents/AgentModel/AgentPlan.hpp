/*
 * Models a plan as an ordered list of steps, each with a status, and gives it comparison, hashing
 * and text names for the statuses. The field lists drive equality and hashing, and the table after
 * the namespace ties each status to its text.
 */
#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::agents {

// The agent's visible plan, which the model rewrites whole through "update_plan".
struct AgentPlan {
    enum class Status { pending, inProgress, done, skipped, failed };

    // Nothing here keeps ids unique or in order; a default step has id 0 and is pending.
    struct Step {
        std::int64_t id = 0;
        std::string title;
        Status status = Status::pending;

        static constexpr auto fields() {
            return std::tuple{core::field("id", &Step::id), core::field("title", &Step::title),
                              core::field("status", &Step::status)};
        }
        friend bool operator==(const Step &a, const Step &b) { return core::equalFields(a, b); }
    };

    std::vector<Step> steps;

    // Steps done or skipped.
    [[nodiscard]] std::size_t completedCount() const;

    static constexpr auto fields() { return std::tuple{core::field("steps", &AgentPlan::steps)}; }
    friend bool operator==(const AgentPlan &a, const AgentPlan &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::AgentPlan::Status> {
    using S = zorva::agents::AgentPlan::Status;
    // The text can differ from the enumerator, as with "in_progress" for inProgress. A new status
    // needs its own row and a larger array size, as a sixth row in an array of 5 does not compile.
    static constexpr std::array<std::pair<S, std::string_view>, 5> cases{{
        {S::pending, "pending"},
        {S::inProgress, "in_progress"},
        {S::done, "done"},
        {S::skipped, "skipped"},
        {S::failed, "failed"},
    }};
};

template <>
struct std::hash<zorva::agents::AgentPlan::Step>
    : zorva::core::FieldHash<zorva::agents::AgentPlan::Step> {};
template <>
struct std::hash<zorva::agents::AgentPlan> : zorva::core::FieldHash<zorva::agents::AgentPlan> {};
