#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <string>
#include <tuple>

namespace zorva::local {

// The texts that open and close a reasoning block in a family's output.
struct ReasoningMarker {
    std::string open;
    std::string close;

    [[nodiscard]] static ReasoningMarker think() { return {"<think>", "</think>"}; }

    static constexpr auto fields() {
        return std::tuple{core::field("open", &ReasoningMarker::open),
                          core::field("close", &ReasoningMarker::close)};
    }
    friend bool operator==(const ReasoningMarker &a, const ReasoningMarker &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::ReasoningMarker>
    : zorva::core::FieldHash<zorva::local::ReasoningMarker> {};
