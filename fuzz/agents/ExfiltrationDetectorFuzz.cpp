// Addresses a model asks to fetch, checked against the run's texts: at most four warnings.
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace detector = zorva::agents::ExfiltrationDetector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Zero is included, so the lowest threshold is tried as well.
    const auto threshold = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    const auto url = zorva::core::URL::parse(input.ConsumeRandomLengthString());
    std::vector<std::string> corpus;
    // Each turn uses up at least one byte, even when it adds an empty text, so the loop ends; the
    // cap of eight keeps a run short.
    while (input.remaining_bytes() > 0 && corpus.size() < 8) {
        corpus.push_back(input.ConsumeRandomLengthString());
    }
    // Four warnings pass and a fifth traps; an address that does not parse skips the check.
    if (url && detector::warnings(*url, corpus, threshold).size() > 4) {
        __builtin_trap();
    }
    return 0;
}
