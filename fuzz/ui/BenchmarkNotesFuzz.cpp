// A benchmark record's notes column: decoded when it holds the notes document, and a decoded
// document encoded again reads back the same.
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using zorva::ui::BenchmarkNotes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto notes =
        BenchmarkNotes::decode(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!notes) {
        return 0;
    }
    // The summary alone stands for a document that JSON cannot carry.
    const std::string text = notes->encoded();
    if (text.starts_with('{') && BenchmarkNotes::decode(text) != notes) {
        __builtin_trap();
    }
    return 0;
}
