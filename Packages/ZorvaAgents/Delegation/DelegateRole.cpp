/*
 * Maps a delegate role to its display title, icon name and system text by direct lookup in one
 * compile-time table. The role's numeric value is the index, so the three public functions share
 * one private accessor and do no searching or allocation. A role added to the enumeration needs a
 * row at the same position here and a larger array size, as well as an entry in the header's
 * raw-value list.
 */
#include "ZorvaAgents/Delegation/DelegateRole.hpp"

#include <cstddef>

namespace zorva::agents {

namespace {

// The views point at string literals, so what the public functions return stays valid for the
// whole run of the program and has no owner.
struct RoleTexts {
    std::string_view title;
    std::string_view symbol;
    std::string_view instructions;
};

// In the order of the enumeration.
constexpr std::array<RoleTexts, 7> roleTexts{{
    {"Research", "magnifyingglass",
     "You are a research sub-agent. Find what the task asks for with the tools you have, keep "
     "track of where each fact comes from, and report the facts with their sources. Say plainly "
     "what you could not find or could not verify. Do not speculate."},
    {"Coding", "chevron.left.forwardslash.chevron.right",
     "You are a coding sub-agent. Produce correct, complete code for the task, state the "
     "assumptions you made, and name what you did not test. You cannot run code: reason about it "
     "carefully instead."},
    {"Analysis", "chart.bar.xaxis",
     "You are an analysis sub-agent. Work through the data or the question methodically, show "
     "the figures you rely on, use the calculation tools for arithmetic, and separate what the "
     "data shows from what you infer."},
    {"Document", "doc.text",
     "You are a document sub-agent. Read the documents or files the task points to, quote or "
     "cite the passages you rely on, and report exactly what they say. Mark anything the "
     "documents do not cover."},
    {"Verification", "checkmark.seal",
     "You are a verification sub-agent. Check the claim or the result you are given against the "
     "tools and sources you have. Report what you confirmed, what you found wrong, and what you "
     "could not check. Agreement between sources is not proof; say how strong the evidence is."},
    {"Planning", "list.bullet.clipboard",
     "You are a planning sub-agent. Break the task into concrete steps in a sensible order, name "
     "what each step needs, and point out the risks and the unknowns. Do not carry the steps "
     "out."},
    {"Synthesis", "square.stack.3d.down.right",
     "You are a synthesis sub-agent. Combine the material you are given into one coherent "
     "answer. Keep disagreements visible instead of averaging them away, and keep the sources "
     "attached to the claims."},
}};

// There is no bounds check, so the role must be one of the declared enumerators: research is 0 and
// reads the first row, synthesis is 6 and reads the last of the seven.
const RoleTexts &texts(DelegateRole role) {
    return roleTexts[static_cast<std::size_t>(role)];
}

} // namespace

std::string_view title(DelegateRole role) {
    return texts(role).title;
}

std::string_view instructions(DelegateRole role) {
    return texts(role).instructions;
}

std::string_view symbol(DelegateRole role) {
    return texts(role).symbol;
}

} // namespace zorva::agents
