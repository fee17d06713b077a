#pragma once

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::design {
class MetricTile;
} // namespace zorva::design

namespace zorva::ui {

class RouteDetails;

// The measured figures of a finished answer: six tiles (first token, total, speed, input,
// output, cost), the labelled facts that apply (among them that the counts are unknown when the
// provider sent none), and the route details of a routed answer. Only formats are computed
// here; figures are written without a locale.
class AnswerDetails final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = design::pixels(design::ZorvaSpace::md);
    static constexpr int spacing = design::pixels(design::ZorvaSpace::s10);
    static constexpr int labelWidth = 84;

    struct Tile {
        QString label;
        std::optional<QString> value;
        std::optional<QString> unit;
    };
    struct Line {
        QString label;
        QString value;
    };

    AnswerDetails(persistence::MessageRecord message, std::optional<std::string> reportedModel,
                  std::optional<std::string> servedBy, QWidget *parent = nullptr);

    // What the panel shows for these values.
    [[nodiscard]] static std::vector<Tile> tiles(const persistence::MessageRecord &message);
    [[nodiscard]] static std::vector<Line> lines(const persistence::MessageRecord &message,
                                                 const std::optional<std::string> &reportedModel,
                                                 const std::optional<std::string> &servedBy);

    [[nodiscard]] const std::vector<design::MetricTile *> &tileViews() const { return m_tiles; }
    // One element per line, label and value combined.
    [[nodiscard]] const std::vector<QWidget *> &lineViews() const { return m_lines; }
    [[nodiscard]] RouteDetails *routeDetails() const { return m_route; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<design::MetricTile *> m_tiles;
    std::vector<QWidget *> m_lines;
    RouteDetails *m_route = nullptr;
};

} // namespace zorva::ui
