#pragma once

// The arena benchmarks' long prompt.

#include <cstddef>
#include <string>

namespace zorva::bench {

// Latin and CJK lines repeated to at least `bytes`, so the estimate meets both kinds of text.
inline std::string longPrompt(std::size_t bytes) {
    const std::string latin = "Compare the answers below and say which one explains it best. ";
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\n";
    std::string text;
    while (text.size() < bytes) {
        text += latin;
        text += cjk;
    }
    return text;
}

} // namespace zorva::bench
