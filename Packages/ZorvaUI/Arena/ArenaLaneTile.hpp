#pragma once

#include "ZorvaUI/Arena/ArenaLane.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <tuple>

namespace zorva::ui {

// The square mark of a contender: its blind letter on violet while names are hidden, else the
// logo of its model.
class ArenaLaneTile final : public QWidget {
    Q_OBJECT

public:
    ArenaLaneTile(double size, QWidget *parent = nullptr);

    // Draws anew only when what it shows changed.
    void set(const ArenaLane &lane, bool hidden, const std::optional<std::string> &vendor);

private:
    double m_size;
    QWidget *m_mark = nullptr;
    std::optional<std::tuple<bool, std::string, core::ModelRef, std::optional<std::string>>> m_key;
};

} // namespace zorva::ui
