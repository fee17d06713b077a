// The search service's 2xx bodies: every result has its address, at most one per element.
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaUI/Agents/WebSearchAnswer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    try {
        // Runs before the second parse: a refused body throws here and skips the checks, so the
        // unchecked dereferences below rely on an accepted body holding an array under "results".
        const auto results = zorva::ui::WebSearchAnswer::results(body);
        const auto json = zorva::core::JSONValue::parse(body);
        // Fewer results than elements is fine: three elements may give two results, but four would
        // trap.
        if (results.size() > (*json)["results"]->arrayValue()->size()) {
            __builtin_trap();
        }
        for (const auto &result : results) {
            if (result.url.empty()) {
                __builtin_trap();
            }
        }
    } catch (const zorva::agents::ToolError &) {
    }
    return 0;
}
