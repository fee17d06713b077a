/*
 * Holds the answer as a variant of three payload structs, of which only the denial carries data.
 * The constructor is private, so callers build a value through the factories or fromJSON and read
 * it back with as or isAllowed. Equality works from the list that fields() returns.
 */
#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace zorva::agents {

// The user's answer to one approval request.
class ApprovalDecision {
public:
    struct AllowOnce {
        // Empty but needed: toJSON hands whichever payload is held to the same encodeFields call.
        static constexpr auto fields() { return std::tuple{}; }
    };
    struct AllowForRun {
        static constexpr auto fields() { return std::tuple{}; }
    };
    struct Deny {
        std::optional<std::string> reason;
        static constexpr auto fields() { return std::tuple{core::field("reason", &Deny::reason)}; }
    };
    using Value = std::variant<AllowOnce, AllowForRun, Deny>;

    [[nodiscard]] static ApprovalDecision allowOnce() { return {AllowOnce{}}; }
    [[nodiscard]] static ApprovalDecision allowForRun() { return {AllowForRun{}}; }
    [[nodiscard]] static ApprovalDecision deny(std::optional<std::string> reason = std::nullopt) {
        return {Deny{std::move(reason)}};
    }

    [[nodiscard]] const Value &value() const { return m_value; }
    template <class Case>
    [[nodiscard]] const Case *as() const {
        // Null when another case is held; otherwise it points into this object and must not
        // outlive it.
        return std::get_if<Case>(&m_value);
    }
    // Tests only for a denial, so a further case added to Value would count as allowed.
    [[nodiscard]] bool isAllowed() const { return !as<Deny>(); }

    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    [[nodiscard]] static ApprovalDecision fromJSON(const core::JSONValue &json,
                                                   const core::CodingOptions &options = {});

    static constexpr auto fields() {
        return std::tuple{core::field("value", &ApprovalDecision::m_value)};
    }
    friend bool operator==(const ApprovalDecision &a, const ApprovalDecision &b) {
        return core::equalFields(a, b);
    }

private:
    // Must stay non-explicit: the factories return a braced payload, which an explicit constructor
    // would reject.
    template <class Case>
    ApprovalDecision(Case payload)
        : m_value(std::in_place_type<Case>, std::move(payload)) {}

    Value m_value;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ApprovalDecision>
    : zorva::core::FieldHash<zorva::agents::ApprovalDecision> {};
