/*
 * Turns the body of a search answer into results in one pass: the text is parsed, its "results"
 * array is found, and each element with a usable address becomes one entry.
 */
#include "ZorvaUI/Agents/WebSearchAnswer.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

namespace zorva::ui::WebSearchAnswer {

std::vector<agents::WebSearchResult> results(std::string_view body) {
    const auto json = core::JSONValue::parse(body);
    const core::JSONValue *results = json ? (*json)["results"] : nullptr;
    const auto *list = results ? results->arrayValue() : nullptr;
    // Unparsable text, a missing "results" and one of another type all arrive here as null. An
    // empty array does not, and gives an empty list.
    if (list == nullptr) {
        throw agents::ToolError("The search service returned an unreadable answer.");
    }
    std::vector<agents::WebSearchResult> out;
    for (const core::JSONValue &element : *list) {
        const core::JSONValue *url = element["url"];
        const std::string *address = url ? url->stringValue() : nullptr;
        if (address == nullptr || address->empty()) {
            continue;
        }
        const core::JSONValue *title = element["title"];
        const core::JSONValue *content = element["content"];
        const std::string *titleText = title ? title->stringValue() : nullptr;
        const std::string *snippet = content ? content->stringValue() : nullptr;
        // Only an absent or non-text title falls back to the address; an empty title stays empty.
        out.push_back(agents::WebSearchResult{titleText ? *titleText : *address, *address,
                                              snippet ? *snippet : std::string()});
    }
    return out;
}

} // namespace zorva::ui::WebSearchAnswer
