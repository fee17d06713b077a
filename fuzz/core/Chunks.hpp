#pragma once

// A body as the network may hand it over: the same bytes cut at points the fuzzer chooses.
#include "ZorvaCore/Transport/LineSplitter.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::fuzz {

// The cuts come from the input's end and the body is the rest, so a recorded stream given as
// a seed stays a body almost whole.
struct ChunkedBody {
    std::string body;
    std::vector<std::size_t> cuts; // ascending offsets into body
};

inline ChunkedBody chunkedBody(FuzzedDataProvider &input) {
    const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    std::vector<std::uint16_t> raw;
    for (std::size_t i = 0; i < count; ++i) {
        raw.push_back(input.ConsumeIntegral<std::uint16_t>());
    }
    ChunkedBody out{input.ConsumeRemainingBytesAsString(), {}};
    for (const auto value : raw) {
        out.cuts.push_back(value % (out.body.size() + 1));
    }
    std::sort(out.cuts.begin(), out.cuts.end());
    return out;
}

// The body's pieces between the cuts; empty pieces are kept, as a read may return none.
inline std::vector<std::string_view> pieces(const ChunkedBody &chunked) {
    std::vector<std::string_view> out;
    const std::string_view body = chunked.body;
    std::size_t from = 0;
    for (const auto cut : chunked.cuts) {
        out.push_back(body.substr(from, cut - from));
        from = cut;
    }
    out.push_back(body.substr(from));
    return out;
}

// Every line the splitter gives for the pieces, the unterminated last one included, and whether
// it stopped at a line too long.
struct SplitLines {
    std::vector<std::string> lines;
    bool tooLong = false;
    friend bool operator==(const SplitLines &, const SplitLines &) = default;
};

inline SplitLines splitLines(const std::vector<std::string_view> &parts) {
    SplitLines out;
    core::LineSplitter splitter;
    for (const auto part : parts) {
        const auto status =
            splitter.append(part, [&](std::string line) { out.lines.push_back(std::move(line)); });
        if (status == core::LineSplitter::Status::lineTooLong) {
            out.tooLong = true;
            return out;
        }
    }
    if (auto last = splitter.finish()) {
        out.lines.push_back(std::move(*last));
    }
    return out;
}

} // namespace zorva::fuzz
