#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::ui {

// One contender's live state in a comparison, identified by its entry's id.
struct ArenaLane {
    persistence::ArenaEntryRecord entry;
    // The answer while it streams; empty before the first update and after the end (the final
    // text is the entry's).
    std::string liveText{};
    // How the request was adapted to this model.
    std::vector<std::string> notes{};
    bool isActive = false;
    // An on-device model is being prepared and no text has come yet.
    bool isLoadingModel = false;
    // When the lane was last launched.
    std::optional<core::Date> startedAt{};

    // The status in words, its symbol and its colour, by the entry's status and stop reason.
    [[nodiscard]] std::string statusText() const;
    [[nodiscard]] std::string statusSymbol() const;
    [[nodiscard]] design::DynamicColor statusColor() const;

    static constexpr auto fields() {
        return std::tuple{core::field("entry", &ArenaLane::entry),
                          core::field("liveText", &ArenaLane::liveText),
                          core::field("notes", &ArenaLane::notes),
                          core::field("isActive", &ArenaLane::isActive),
                          core::field("isLoadingModel", &ArenaLane::isLoadingModel),
                          core::field("startedAt", &ArenaLane::startedAt)};
    }
    friend bool operator==(const ArenaLane &a, const ArenaLane &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::ui
