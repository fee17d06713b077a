#pragma once

#include "ZorvaUI/Arena/ArenaLaneContent.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace zorva::design {
class FlowLayout;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class ArenaLaneTile;

// The name, mark and badges on top of one contender's answer; read as one heading.
class ArenaLaneHeader final : public QWidget {
    Q_OBJECT

public:
    explicit ArenaLaneHeader(QWidget *parent = nullptr);

    void set(const ArenaLane &lane, const std::string &label, bool hidden,
             const std::optional<std::string> &vendor, bool isFirstToFinish);

private:
    ArenaLaneTile *m_tile;
    design::ZorvaText *m_label;
    design::FlowLayout *m_badges;
    std::vector<ArenaBadgeContent> m_shown;
};

} // namespace zorva::ui
