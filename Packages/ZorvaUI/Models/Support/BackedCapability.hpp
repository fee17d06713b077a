#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::local {
struct LocalModelCard;
} // namespace zorva::local

namespace zorva::ui {

// A capability badge a catalogue card claims and its checks do not contradict. Its `id` is
// also the id of the Models tab's capability filter.
struct BackedCapability {
    std::string id;
    std::string title;
    std::string symbol;

    static const BackedCapability &reasoning();
    static const BackedCapability &coding();
    static const BackedCapability &vision();
    static const BackedCapability &tools();
    // The four, in badge order.
    static const std::array<BackedCapability, 4> &all();

    // The card's badges in badge order; an absent check never vetoes.
    [[nodiscard]] static std::vector<BackedCapability> of(const local::LocalModelCard &card);

    static constexpr auto fields() {
        using B = BackedCapability;
        return std::tuple{core::field("id", &B::id), core::field("title", &B::title),
                          core::field("symbol", &B::symbol)};
    }
    friend bool operator==(const BackedCapability &a, const BackedCapability &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::BackedCapability>
    : zorva::core::FieldHash<zorva::ui::BackedCapability> {};
