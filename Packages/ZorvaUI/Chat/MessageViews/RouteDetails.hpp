#pragma once

#include "ZorvaCore/Router/RouteRecord.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace zorva::design {
class ZorvaBadge;
} // namespace zorva::design

namespace zorva::ui {

// Why a routed answer went to its model: the mode, location and task badges, the router's
// reasons, its upper-bound estimate and the models it passed over. Read as one element
// ("route-details").
class RouteDetails final : public QWidget {
    Q_OBJECT

public:
    explicit RouteDetails(core::RouteRecord route, QWidget *parent = nullptr);

    // The texts the block shows, in order (title, badges, reasons, estimate, tried models).
    [[nodiscard]] static QString locationSymbol(core::ExecutionLocation location);
    [[nodiscard]] static std::optional<QString> estimateText(const core::RouteRecord &route);
    [[nodiscard]] static std::vector<QString> triedTexts(const core::RouteRecord &route);

    [[nodiscard]] const core::RouteRecord &route() const { return m_route; }
    [[nodiscard]] const std::vector<design::ZorvaBadge *> &badges() const { return m_badges; }
    // Every text shown, in order.
    [[nodiscard]] QStringList shownTexts() const;

private:
    core::RouteRecord m_route;
    std::vector<design::ZorvaBadge *> m_badges;
};

} // namespace zorva::ui
