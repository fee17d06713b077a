// Version texts from cards (minimumOS) and the system: parsing, and the text of a parsed
// version read back as the same version.
#include "ZorvaLocal/ModelCatalog/VersionNumber.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::local::VersionNumber;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = text.find('\n');
    const auto first = VersionNumber::parse(text.substr(0, cut));
    if (!first) {
        return 0;
    }
    const std::size_t count = first->components().size();
    if (count < 1 || count > 4) {
        __builtin_trap();
    }
    for (const std::int64_t component : first->components()) {
        if (component < 0) {
            __builtin_trap();
        }
    }
    const auto again = VersionNumber::parse(first->description());
    if (!again || *again != *first || again->hash() != first->hash()) {
        __builtin_trap();
    }
    if (cut != std::string_view::npos) {
        if (const auto second = VersionNumber::parse(text.substr(cut + 1))) {
            // Equal versions hash alike, and the order is antisymmetric.
            if ((*first == *second && first->hash() != second->hash()) ||
                ((*first < *second) == (*second < *first) && *first != *second)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
