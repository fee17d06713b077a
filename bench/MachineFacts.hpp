#pragma once

// What a figure was measured on: the CPU's model, how many cores this process may use and the
// vector and matrix features the kernels choose by.

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace zorva::bench {

// "AMD EPYC, 15 cores, avx2 fma f16c": the model name and the features of the first CPU in
// /proc/cpuinfo that the runtime's kernels tell apart.
inline std::string cpuDescription() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown CPU";
    std::string flags;
    const auto value = [](const std::string &text) {
        const auto colon = text.find(':');
        return colon == std::string::npos ? std::string() : text.substr(colon + 2);
    };
    while (std::getline(in, line) && (flags.empty() || model == "unknown CPU")) {
        if (line.starts_with("model name")) {
            model = value(line);
        } else if (line.starts_with("flags")) {
            flags = " " + value(line) + " ";
        }
    }
    std::string features;
    for (const std::string_view feature :
         {"avx2", "fma", "f16c", "avx512f", "avx512bw", "avx512_vnni", "avx512_bf16", "avx_vnni",
          "amx_tile", "amx_int8", "amx_bf16"}) {
        if (flags.find(fmt::format(" {} ", feature)) != std::string::npos) {
            features += (features.empty() ? "" : " ") + std::string(feature);
        }
    }
    return fmt::format("{}, {} cores, {}", model, std::thread::hardware_concurrency(),
                       features.empty() ? "no vector features" : features);
}

} // namespace zorva::bench
