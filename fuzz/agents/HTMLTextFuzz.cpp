// Fetched pages: the readable text and the title of any bytes, in one pass. A first byte ending in
// two set bits grows the rest to a long page, which must be read within the time below.
#include "ZorvaAgents/Tools/HTMLText.hpp"
#include "agents/TimeBound.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A tenth of the standard registry's fetch limit (2,000,000 bytes) keeps runs quick; a cost
// that is not linear already shows there...
constexpr std::size_t pageBytes = 200'000;
// ...since one pass over it takes 0.2 to 0.4 s in this unoptimised, sanitized build: this
// bound is that with a margin of a second.
constexpr double pageSeconds = 1.5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string html =
        (data[0] & 3) == 3 ? zorva::fuzz::repeatedTo(rest, pageBytes) : std::string(rest);
    zorva::fuzz::withinSeconds(pageSeconds, [&] {
        (void)zorva::agents::HTMLText::extract(html);
        (void)zorva::agents::HTMLText::title(html);
    });
    return 0;
}
