#pragma once

// The rules of the comparison page as pure functions of its controller's state and the page's
// own view state: its modes, the chosen card, the first finisher, the title, card widths, the
// bottom bar, the menu, the measurements table, the chips and the synthesis panel.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaLane.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

class ModelLibrary;

enum class ArenaSessionMode { cards, compare, fusion };

namespace ArenaSessionContent {

inline constexpr std::array<ArenaSessionMode, 3> allModes{
    ArenaSessionMode::cards, ArenaSessionMode::compare, ArenaSessionMode::fusion};
// Answers longer than this many characters fold in compare mode.
inline constexpr std::size_t longAnswer = 700;
inline constexpr double minimumCardWidth = 360;

[[nodiscard]] std::string_view rawValue(ArenaSessionMode mode);
// The mode whose raw value is exactly `raw`; letter case counts.
[[nodiscard]] std::optional<ArenaSessionMode> mode(std::string_view raw);
[[nodiscard]] std::string_view title(ArenaSessionMode mode);

// The chosen entry, else the first lane's; absent without lanes.
[[nodiscard]] std::optional<std::string> currentPage(const std::optional<std::string> &page,
                                                     const std::vector<ArenaLane> &lanes);
// The complete lane with the smallest total time, the earlier on a tie.
[[nodiscard]] std::optional<std::string> firstToFinish(const std::vector<ArenaLane> &lanes);
[[nodiscard]] std::string title(const std::optional<persistence::ArenaSessionRecord> &session);
// The export's file name for a page title.
[[nodiscard]] std::string exportName(const std::string &title);
// Cards share the width W until they would be narrower than 360.
[[nodiscard]] double cardWidth(double width, std::size_t laneCount);
// The contenders in the order they were chosen.
[[nodiscard]] std::vector<core::ModelRef> reuseModels(const std::vector<ArenaLane> &lanes);
[[nodiscard]] bool isLongAnswer(std::string_view text);

enum class BarAction { stopAll, reveal };
struct BottomBar {
    std::string headline;
    std::string detail;
    std::string button;
    std::string symbol;
    std::string objectName;
    BarAction action = BarAction::stopAll;
};
// Shown while lanes answer, else while a blind comparison hides its names.
[[nodiscard]] std::optional<BottomBar> bottomBar(const std::vector<ArenaLane> &lanes,
                                                 bool blindHidden);

// The menu's item after "Rename".
enum class MenuExtra { none, reveal, reuse };
[[nodiscard]] MenuExtra menuExtra(bool hasSession, bool blindHidden, bool running);

} // namespace ArenaSessionContent

// One row of the measurements table: its value for a lane, absent when it has none.
struct ArenaMetric {
    std::string id;
    std::string label;
    std::function<std::optional<std::string>(const ArenaLane &)> value;

    // The six rows; the cost reads "Hidden" in every lane while `blindHidden`.
    [[nodiscard]] static std::vector<ArenaMetric> all(bool blindHidden);
};

// One chip of the overview strip.
struct ArenaChipContent {
    std::string label;
    std::string summaryLine;
    std::string accessibleValue;
    std::string objectName;
    bool selected = false;

    // The chip's status line: the finishing time of a complete lane, else its status.
    [[nodiscard]] static std::string summary(const ArenaLane &lane, bool first,
                                             std::size_t laneCount);
    [[nodiscard]] static ArenaChipContent make(const ArenaLane &lane, const std::string &label,
                                               const std::optional<std::string> &selected,
                                               const std::optional<std::string> &firstToFinish,
                                               std::size_t laneCount);
};

// What the synthesis panel shows of the controller and the panel's last pick.
struct ArenaFusionContent {
    enum class Block { running, result, setup };

    std::optional<std::pair<std::string, std::string>> error;
    Block block = Block::setup;
    // Every finished answer, blank ones included.
    std::size_t answerCount = 0;
    bool canStart = false;
    std::string runningText;
    std::string setupText;
    // "Written by …", for the result block.
    std::string resultCaption;
    std::optional<std::string> disclosure;
    // The row the picker marks.
    std::optional<core::ModelRef> pickerSelected;

    // `answers` are the controller's fusionAnswers(); `nameOf` gives a model's display name,
    // `date` writes a time for people.
    [[nodiscard]] static ArenaFusionContent
    make(const ArenaState &state, bool running,
         const std::vector<core::ModelFusion::Answer> &answers,
         const std::optional<core::ModelRef> &chosen,
         const std::function<std::string(const core::ModelRef &)> &nameOf,
         const std::function<std::string(core::Date)> &date);
};

} // namespace zorva::ui
