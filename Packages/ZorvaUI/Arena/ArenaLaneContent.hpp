#pragma once

// What the views of one contender show, as pure functions of its lane and what the session view
// hands them: texts, tones, enabled states, identifiers, and what blind mode hides.

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaLane.hpp"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

class ModelLibrary;

[[nodiscard]] design::ZorvaBadge::Tone statusTone(const ArenaLane &lane);
// The details row "Stop reason"; absent without a reason.
[[nodiscard]] std::optional<std::string> stopReasonText(std::optional<core::StopReason> reason);
[[nodiscard]] std::string basisText(core::CostEstimate::Basis basis);
// Says "adjusted" when a note tells of a parameter changed or dropped.
[[nodiscard]] std::string notesTitle(const std::vector<std::string> &notes);
// A name of at most 12 characters whole, else its first 11 and "…".
[[nodiscard]] std::string shortName(std::string_view name);
// Seconds since the lane started, from 0: two decimals below 10, one from 10 on.
[[nodiscard]] std::string elapsedText(double seconds);
// A token count in the user's locale, grouped; absent for absent.
[[nodiscard]] std::optional<QString> tokenCountText(std::optional<std::int64_t> count);

// The name and vendor a lane is shown with: its blind label while hidden, else the library's
// name of its model or the model identifier. The vendor is looked up either way.
struct ArenaLaneName {
    std::string label;
    std::optional<std::string> vendor;

    [[nodiscard]] static ArenaLaneName of(const ModelLibrary &library, const ArenaLane &lane,
                                          bool hidden);
};

struct ArenaBadgeContent {
    std::string text;
    std::string symbol;
    design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
    friend bool operator==(const ArenaBadgeContent &, const ArenaBadgeContent &) = default;
};

struct ArenaLaneHeaderContent {
    std::vector<ArenaBadgeContent> badges;

    [[nodiscard]] static ArenaLaneHeaderContent make(const ArenaLane &lane, bool hidden,
                                                     bool isFirstToFinish);
};

struct ArenaTileContent {
    std::string label;
    std::optional<std::string> value;
    std::optional<std::string> unit;
    std::string symbol;
    friend bool operator==(const ArenaTileContent &, const ArenaTileContent &) = default;
};

struct ArenaLaneMetricsContent {
    std::vector<ArenaTileContent> tiles;
    // The second tile follows the clock.
    bool ticks = false;

    // `now` gives the elapsed time of an active lane.
    [[nodiscard]] static ArenaLaneMetricsContent make(const ArenaLane &lane, bool hidden,
                                                      core::Date now);
};

enum class ArenaLaneErrorAction { retry, openModels };

struct ArenaLaneBodyContent {
    struct Notes {
        std::string title;
        std::vector<std::string> lines;
        friend bool operator==(const Notes &, const Notes &) = default;
    };
    struct ErrorCard {
        std::string title;
        std::string message;
        std::string button;
        ArenaLaneErrorAction action = ArenaLaneErrorAction::retry;
        friend bool operator==(const ErrorCard &, const ErrorCard &) = default;
    };
    struct DetailRow {
        std::string label;
        std::optional<std::string> value;
        std::optional<std::string> source;
        bool monospaced = false;
        friend bool operator==(const DetailRow &, const DetailRow &) = default;
    };

    std::optional<Notes> notes;
    // The answer, for the Markdown view; empty when there is none.
    std::string answer;
    // What stands in place of an empty answer, with the activity mark while the lane runs.
    std::optional<std::string> placeholder;
    bool showsActivity = false;
    std::optional<ErrorCard> error;
    bool showsLimitNotice = false;
    // Absent when the details block is left out.
    std::optional<std::vector<DetailRow>> details;

    [[nodiscard]] static ArenaLaneBodyContent make(const ArenaLane &lane, bool hidden,
                                                   bool showDetails);
};

enum class ArenaLaneAction { stop, retry, copy, prefer };

struct ArenaLaneActionsContent {
    struct Button {
        ArenaLaneAction action = ArenaLaneAction::copy;
        std::string title{};
        std::string symbol{};
        bool enabled = true;
        bool selected = false;
        std::string accessibleName{};
        std::string hint{};
        // Empty for none.
        std::string objectName{};
        friend bool operator==(const Button &, const Button &) = default;
    };
    std::vector<Button> buttons;

    // `label` is the name the lane is shown with.
    [[nodiscard]] static ArenaLaneActionsContent make(const ArenaLane &lane,
                                                      const std::string &label, bool blindHidden);
};

struct ArenaPromptCardContent {
    std::string prompt;
    // Absent while collapsed, or when the system text is blank.
    std::optional<std::string> system;
    // 0 for no limit.
    int promptLines = 3;
    std::vector<ArenaBadgeContent> badges;

    // `date` writes the creation date for people.
    [[nodiscard]] static ArenaPromptCardContent make(const persistence::ArenaSessionRecord &session,
                                                     bool open, const std::string &date);
};

} // namespace zorva::ui
