/*
 * Runs a regular expression over a text and turns the matches into a numbered list. The definition
 * built here goes to ComputationTool at construction, while run reads the arguments leniently,
 * leaves the matching with its time limit and stop token to BoundedRegex, and picks one group from
 * each match. Finding nothing is an ordinary result; asking for a group the pattern lacks is a
 * ToolError.
 */
#include "ZorvaAgents/Tools/RegexExtractTool.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/ToolArguments.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

namespace zorva::agents {
namespace {

using core::JSONValue;
using core::numbers::decimal;

// The max_matches description spells this default out as text, so change both together.
constexpr std::int64_t defaultMaxMatches = 50;
constexpr std::int64_t largestMaxMatches = 200;
constexpr std::int64_t largestGroup = 20;

core::ToolDefinition regexExtractDefinition() {
    const auto properties = JSONValue::object({
        {"text", JSONValue::object({{"type", "string"}})},
        {"pattern", JSONValue::object({{"type", "string"},
                                       {"minLength", 1},
                                       {"maxLength", static_cast<std::int64_t>(
                                                         BoundedRegex::maxPatternLength)}})},
        {"group", JSONValue::object(
                      {{"type", "integer"},
                       {"minimum", 0},
                       {"maximum", largestGroup},
                       {"description", "Capture group to return. Default 0: the whole match."}})},
        {"case_insensitive", JSONValue::object({{"type", "boolean"}})},
        {"max_matches", JSONValue::object({{"type", "integer"},
                                           {"minimum", 1},
                                           {"maximum", largestMaxMatches},
                                           {"description", "Default 50."}})},
    });
    return {"regex_extract",
            "Finds every match of a regular expression (ICU syntax) in a text and returns the "
            "matches, or one capture group of each. Bounded: limited text size, limited time, "
            "patterns with nested repeats are refused.",
            JSONValue::object({{"type", "object"},
                               {"properties", properties},
                               {"required", JSONValue::array({"text", "pattern"})},
                               {"additionalProperties", false}})};
}

} // namespace

RegexExtractTool::RegexExtractTool(double timeLimit)
    : ComputationTool(regexExtractDefinition())
    , m_timeLimit(timeLimit) {}

ToolOutput RegexExtractTool::run(const JSONValue &arguments, const ToolContext &,
                                 std::stop_token stop) const {
    // Out-of-range numbers are pulled in rather than refused: max_matches 500 becomes 200 and 0
    // becomes 1.
    const auto maxMatches =
        ToolArguments::integer(arguments, "max_matches", defaultMaxMatches, 1, largestMaxMatches);
    const auto group = ToolArguments::integer(arguments, "group", 0, 0, largestGroup);
    const auto found = BoundedRegex::matches(
        ToolArguments::string(arguments, "pattern"), ToolArguments::string(arguments, "text"),
        ToolArguments::boolean(arguments, "case_insensitive", false), maxMatches, m_timeLimit, true,
        stop);
    // front() below needs at least one match, so the empty case has to leave first.
    if (found.empty()) {
        return {"No match.", false, false};
    }
    // Entry 0 is the whole match, so a pattern with two capture groups has three entries, and
    // group 3 is refused with a count of 2.
    const auto ranges = static_cast<std::int64_t>(found.front().groups.size());
    if (group >= ranges) {
        throw ToolError("The pattern has " + decimal(ranges - 1) + " capture group(s); group " +
                        decimal(group) + " does not exist.");
    }
    const auto count = static_cast<std::int64_t>(found.size());
    std::string text = "matches: " + decimal(count);
    if (count >= maxMatches) {
        text += " (stopped at the limit)";
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The range check looked at the first match only, so this index relies on every match
        // carrying the same number of groups. A group without a value still gets its line, which
        // keeps line numbers equal to match numbers.
        const auto &chosen = found[i].groups[static_cast<std::size_t>(group)];
        text += "\n" + decimal(static_cast<std::int64_t>(i + 1)) + ". " +
                (chosen ? *chosen : std::string("(group did not participate)"));
    }
    return {std::move(text), false, false};
}

} // namespace zorva::agents
