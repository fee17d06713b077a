#pragma once

#include "ZorvaUI/Arena/ArenaSessionContent.hpp"

#include <QScrollArea>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

class ArenaController;
class ArenaChip;
class ModelLibrary;

// A row of chips, one per contender, telling each answer's progress at a glance; a chip shows
// its answer. Follows the controller by itself; a streaming lane redraws only its own chip.
class ArenaOverviewStrip final : public QScrollArea {
    Q_OBJECT

public:
    using OnSelect = std::function<void(const std::string &entryID)>;

    ArenaOverviewStrip(ArenaController &controller, const ModelLibrary &library, OnSelect onSelect,
                       QWidget *parent = nullptr);
    ~ArenaOverviewStrip() override;

    // The chip's status line: the finishing time of a complete lane, else its status.
    [[nodiscard]] static std::string summary(const ArenaLane &lane, bool first,
                                             std::size_t laneCount) {
        return ArenaChipContent::summary(lane, first, laneCount);
    }

    // What the session view hands on: the chosen entry (none outside cards mode), the first to
    // finish.
    void setMarks(std::optional<std::string> selected, std::optional<std::string> firstToFinish);
    // All chips again (lanes added or removed, names revealed), or one lane's chip.
    void refresh();
    void refreshLane(std::size_t position);

    [[nodiscard]] std::size_t chipCount() const noexcept { return m_chips.size(); }
    [[nodiscard]] QWidget *chip(std::size_t position) const;

private:
    ArenaController &m_controller;
    const ModelLibrary &m_library;
    OnSelect m_onSelect;
    QWidget *m_row;
    std::vector<ArenaChip *> m_chips;
    std::optional<std::string> m_selected;
    std::optional<std::string> m_first;
};

} // namespace zorva::ui
