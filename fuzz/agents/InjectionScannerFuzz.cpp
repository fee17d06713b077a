// Tool output scanned for instruction-like passages, with the standard registry's tool names.
// A scan ends within its deadline plus the margin below.
#include "ZorvaAgents/Injection/InjectionScanner.hpp"
#include "agents/TimeBound.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using zorva::agents::InjectionScanner;

namespace {

// Normalising and cutting the text happen before the deadline starts.
constexpr double margin = 0.5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const InjectionScanner scanner(
        {"calculator", "datetime", "unit_convert", "regex_extract", "data_transform", "text_stats",
         "web_fetch", "web_search", "read_file", "write_file", "remember", "memory_search",
         "conversation_search", "document_search"});
    if (size == 0) {
        return 0;
    }
    // A first byte ending in two set bits grows the rest to the longest text a scan reads.
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string text = (data[0] & 3) == 3
                                 ? zorva::fuzz::repeatedTo(rest, InjectionScanner::maxReadScalars)
                                 : std::string(rest);
    zorva::fuzz::withinSeconds(InjectionScanner::deadlineSeconds + margin, [&] {
        if (scanner.scan(text).size() > 4) {
            __builtin_trap(); // at most one finding per category
        }
    });
    return 0;
}
