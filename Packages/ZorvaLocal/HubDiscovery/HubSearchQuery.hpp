/*
 * Describes one Hub search as a plain value that can be compared and hashed through a single field
 * list, and ties each sort order to its text form.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zorva::local {

// What the user asks the Hub listing for, and the filters applied to its answer.
struct HubSearchQuery {
    // The listing order, always descending; the raw values are the Hub's sort keys.
    enum class Sort { downloads, likes, lastModified };

    std::string text{};
    std::optional<std::string> author{};
    std::optional<std::string> pipelineTask{};
    // Not sent to the Hub: this and the two byte bounds are applied to the reply, and an empty one
    // filters nothing.
    std::optional<std::int64_t> quantizationBits{};
    // Both bounds are compared with an estimated size, not a published one.
    std::optional<std::int64_t> maxBytes{};
    std::optional<std::int64_t> minBytes{};
    Sort sort = Sort::downloads;
    // Brought into the range 1 to 50 when the address is built.
    std::int64_t limit = 30;

    // A new member must be added here too, or queries that differ only in it would compare equal.
    static constexpr auto fields() {
        using Q = HubSearchQuery;
        return std::tuple{core::field("text", &Q::text),
                          core::field("author", &Q::author),
                          core::field("pipelineTask", &Q::pipelineTask),
                          core::field("quantizationBits", &Q::quantizationBits),
                          core::field("maxBytes", &Q::maxBytes),
                          core::field("minBytes", &Q::minBytes),
                          core::field("sort", &Q::sort),
                          core::field("limit", &Q::limit)};
    }
    friend bool operator==(const HubSearchQuery &a, const HubSearchQuery &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::HubSearchQuery::Sort> {
    using S = zorva::local::HubSearchQuery::Sort;
    // A new sort order needs its own entry and a larger array size.
    static constexpr std::array<std::pair<S, std::string_view>, 3> cases{{
        {S::downloads, "downloads"},
        {S::likes, "likes"},
        {S::lastModified, "lastModified"},
    }};
};

template <>
struct std::hash<zorva::local::HubSearchQuery>
    : zorva::core::FieldHash<zorva::local::HubSearchQuery> {};
