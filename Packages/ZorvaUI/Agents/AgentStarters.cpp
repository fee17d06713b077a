/*
 * Builds ready-made agent profiles from short recipes. A recipe holds only what differs between
 * the agents, such as tools, limits and instructions, and one helper adds the settings they share
 * and a random id. Both public functions go through that helper, so a change to a shared setting
 * reaches all four agents. Nothing is cached or stored here: the caller owns what it gets.
 */
#include "ZorvaUI/Agents/AgentStarters.hpp"

#include "ZorvaCore/Support/UUID.hpp"

namespace zorva::ui::AgentStarters {
namespace {

// Filled by position, so the field order is part of every recipe below. The three integer limits
// share a type: swapping two of them would still compile.
struct StarterShape {
    // A view, like the instructions: both point at string literals or the header's constant, which
    // live as long as the program.
    std::string_view name;
    std::vector<std::string> tools;
    std::int64_t maxSteps;
    std::int64_t maxToolCalls;
    std::int64_t maxOutputTokens;
    double wallClockLimit;
    agents::DelegationPolicy delegation;
    std::string_view instructions;
};

agents::AgentProfile starterProfile(const StarterShape &shape, const core::ModelRef &model) {
    // Four values come from the recipe and the rest are the same for every agent. The Analyst, for
    // example, passes 12, 30, 2048 and 600 here.
    const agents::AgentBudgets budgets(shape.maxSteps, shape.maxToolCalls, shape.maxOutputTokens,
                                       std::nullopt, std::nullopt, shape.wallClockLimit, 12000, 3,
                                       2, 0.8, 180.0);
    // Name and instructions become owned strings and the tools are read from a const shape, so the
    // profile outlives the shape, which in researcher() is a temporary.
    return agents::AgentProfile(core::UUID::random().uuidString(), std::string(shape.name),
                                std::string(shape.instructions), model, shape.tools, budgets, {},
                                core::GenerationParameters::defaultValue(), true, std::nullopt,
                                agents::AutonomyProfile::balanced(), shape.delegation);
}

} // namespace

std::vector<agents::AgentProfile> starters(const core::ModelRef &model) {
    const agents::DelegationPolicy off(false, 1, 3, 6);
    // Keep tools and instructions in step: the Analyst's text names calculator and data_transform,
    // both in its list, so renaming or dropping a tool means editing the text too. The order here
    // is the order of the result.
    const StarterShape shapes[] = {
        {"Research assistant",
         {"document_search", "text_stats", "regex_extract", "datetime"},
         12,
         24,
         2048,
         600,
         off,
         "You are a careful research assistant. Search the user's imported documents before "
         "answering, and search again with different words when the first passages do not answer "
         "the question. Quote the passages you rely on and cite them as [1], [2]. When the "
         "documents do not contain the answer, say so plainly instead of guessing. End with what "
         "you could not verify."},
        {"Analyst",
         {"calculator", "data_transform", "unit_convert", "text_stats", "datetime"},
         12,
         30,
         2048,
         600,
         off,
         "You are a quantitative analyst. Never do arithmetic in your head: use calculator for "
         "every figure and data_transform for tables. State the units of each number, show the "
         "expressions you evaluated, and separate what the data shows from your interpretation. "
         "If the data given is not enough to answer, say exactly what is missing."},
        {"Writing helper",
         {"read_file", "write_file", "text_stats", "regex_extract"},
         10,
         20,
         4096,
         900,
         off,
         "You help with writing. Read the files the user shared before proposing changes, keep "
         "the author's voice, and explain your main edits in a few lines. Propose saving a file "
         "only when the user asked for a document, with a plain file name such as draft.md."},
    };
    std::vector<agents::AgentProfile> profiles;
    for (const auto &shape : shapes) {
        profiles.push_back(starterProfile(shape, model));
    }
    return profiles;
}

// Unlike the starters, it passes true as the first delegation argument, which its instructions
// count on when they ask for research and verification sub-agents.
agents::AgentProfile researcher(const core::ModelRef &model) {
    return starterProfile(
        {researcherName,
         {"web_search", "web_fetch", "document_search", "text_stats", "datetime"},
         16,
         40,
         4096,
         1200,
         agents::DelegationPolicy(true, 1, 2, 5),
         "You research a question on the web and report what the sources say. Work like this: "
         "plan the angles to cover; search each one; fetch the most relevant pages and read them "
         "(a search excerpt is a lead, not a source); note for every fact the address it comes "
         "from; look for sources that disagree and say so. For a broad question, hand "
         "independent angles to research sub-agents and have a verification sub-agent check the "
         "key claims.\n"
         "Write the report with these parts: a short answer; the findings, each followed by the "
         "address it comes from; where the sources contradict each other; what you could not "
         "verify. Cite only pages you actually fetched in this run. Never invent a source, a "
         "quotation or an address, and never present a guess as a finding."},
        model);
}

} // namespace zorva::ui::AgentStarters
