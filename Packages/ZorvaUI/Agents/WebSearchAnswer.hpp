#pragma once

#include "ZorvaAgents/Tools/KnowledgeServices.hpp"

#include <string_view>
#include <vector>

namespace zorva::ui::WebSearchAnswer {

// The results of the search service's 2xx answer, in the service's order: elements without a
// non-empty "url" text are skipped, a missing title is the url. Throws a non-transient ToolError
// when the body is not JSON or its "results" is not an array.
[[nodiscard]] std::vector<agents::WebSearchResult> results(std::string_view body);

} // namespace zorva::ui::WebSearchAnswer
