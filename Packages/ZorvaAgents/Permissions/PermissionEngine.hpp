/*
 * Models a permission decision as a value that can be compared and hashed. A Verdict holds one of
 * three cases, is built through allow, ask or refuse, and is read through value or as. The engine
 * stores only the profile; grants are handed to each call, so nothing about a run stays in it.
 */
#pragma once

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalGrants.hpp"
#include "ZorvaAgents/Permissions/AutonomyProfile.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace zorva::agents {

// Decides, from the autonomy profile and the run's grants, whether a call runs, is asked about
// or is refused. Never talks to the user.
struct PermissionEngine {
    class Verdict {
    public:
        struct Allow {
            static constexpr auto fields() { return std::tuple{}; }
        };
        struct Ask {
            // False when warnings or alwaysAsk led to the question, true under askOncePerRun and
            // askEveryTime.
            bool offerRunGrant;
            static constexpr auto fields() {
                return std::tuple{core::field("offerRunGrant", &Ask::offerRunGrant)};
            }
        };
        struct Refuse {
            // Built by verdict from the tool name and the lower-cased level title.
            std::string sentence;
            static constexpr auto fields() {
                return std::tuple{core::field("sentence", &Refuse::sentence)};
            }
        };
        using Value = std::variant<Allow, Ask, Refuse>;

        [[nodiscard]] static Verdict allow() { return {Allow{}}; }
        [[nodiscard]] static Verdict ask(bool offerRunGrant) { return {Ask{offerRunGrant}}; }
        [[nodiscard]] static Verdict refuse(std::string sentence) {
            return {Refuse{std::move(sentence)}};
        }

        [[nodiscard]] const Value &value() const { return m_value; }
        // Null when the verdict holds another case. The pointer leads into the verdict itself and
        // must not outlive it.
        template <class Case>
        [[nodiscard]] const Case *as() const {
            return std::get_if<Case>(&m_value);
        }

        // Gives the comparison helper its way to the private member.
        static constexpr auto fields() {
            return std::tuple{core::field("value", &Verdict::m_value)};
        }
        friend bool operator==(const Verdict &a, const Verdict &b) {
            return core::equalFields(a, b);
        }

    private:
        // Has to stay implicit: the factories return braced payloads, and that form cannot use an
        // explicit constructor.
        template <class Case>
        Verdict(Case payload)
            : m_value(std::in_place_type<Case>, std::move(payload)) {}

        Value m_value;
    };

    AutonomyProfile autonomy = AutonomyProfile::balanced();

    // Reads the grants and changes nothing.
    [[nodiscard]] Verdict verdict(std::string_view tool, PermissionLevel level,
                                  const std::optional<std::string> &scope,
                                  const ApprovalGrants &grants, bool hasWarnings) const;
    // Remembers the user's answer where the level's rule allows that.
    void record(const ApprovalDecision &decision, std::string_view tool, PermissionLevel level,
                const std::optional<std::string> &scope, ApprovalGrants &grants) const;

    friend bool operator==(const PermissionEngine &, const PermissionEngine &) = default;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::PermissionEngine::Verdict>
    : zorva::core::FieldHash<zorva::agents::PermissionEngine::Verdict> {};
// The profile is the engine's sole member, so equal engines get equal hashes.
template <>
struct std::hash<zorva::agents::PermissionEngine> {
    std::size_t operator()(const zorva::agents::PermissionEngine &e) const {
        return e.autonomy.hash();
    }
};
