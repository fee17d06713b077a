/*
 * Writes an approval answer as a JSON object under its case name, and reads it back through the
 * factories.
 */
#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"

#include <array>

namespace zorva::agents {
namespace {

// Must keep the order of the alternatives in Value: toJSON picks the name by variant index, so
// index 2 gives "deny".
constexpr std::array<std::string_view, 3> caseNames{"allowOnce", "allowForRun", "deny"};

} // namespace

core::JSONValue ApprovalDecision::toJSON(const core::CodingOptions &options) const {
    return std::visit(
        [&](const auto &payload) {
            return core::singleCaseObject(caseNames[m_value.index()],
                                          core::encodeFields(payload, options));
        },
        m_value);
}

ApprovalDecision ApprovalDecision::fromJSON(const core::JSONValue &json,
                                            const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    const auto [name, payload] = in.singleCase(caseNames);
    if (name == "allowOnce") {
        return allowOnce();
    }
    if (name == "allowForRun") {
        return allowForRun();
    }
    // Any name other than the two above ends as a denial.
    return deny(payload.optional<std::string>("reason"));
}

} // namespace zorva::agents
